@rem Stands in for adb: records the command line in the working folder, then prints it.
@rem cmd.exe finds this before anything on PATH; %* keeps the spacing of the command line.
@>>adb.log echo adb %*
@echo adb %*
