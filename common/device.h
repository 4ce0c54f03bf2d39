// What the programs change on the phone, and the adb command lines that change it.
#pragma once

#include <cstddef>

// Disabled by optimising: the advertising service, analytics and error reporting.
inline constexpr const char *ad_service_packages[] = {
    "com.miui.systemAdSolution",
    "com.xiaomi.ab",
    "com.miui.bugreport",
    "com.miui.analytics",
};

// Disabled by slimming.
inline constexpr const char *system_app_packages[] = {
    "com.miui.BookmarkProvider", "com.miui.AiAsstVision",    "com.miui.BasicDreams",
    "com.miui.CatcherPatch",     "com.miui.CatchLog",        "com.miui.KeyChain",
    "com.xiaomi.powerchecker",   "com.xiaomi.payment",       "com.miui.yellowpage",
    "com.xiaomi.youpin",         "com.mfashiongallery.emag",
};

// The advertising service's file store; an empty file in its place keeps the folder from coming
// back.
inline constexpr const char *ad_store_path = "/sdcard/Android/data/com.miui.systemAdSolution/files";

// Where system updates are downloaded.
inline constexpr const char *update_download_paths[] = {
    "/sdcard/Download/downloaded_rom",
    "/sdcard/downloaded_rom",
};

// Runs one command line through the command interpreter, sharing the console, and waits for it.
// The result is not looked at: adb and the phone report failures in the console themselves.
void run_device_command(const char *line);

void list_devices();
void disable_package(const char *package);
void reenable_package(const char *package);
// Leaves an empty file at the path, in place of whatever was there.
void block_path(const char *path);
void unblock_path(const char *path);

template <std::size_t N> void disable_list(const char *const (&packages)[N]) {
  for (const char *package : packages)
    disable_package(package);
}

template <std::size_t N> void reenable_list(const char *const (&packages)[N]) {
  for (const char *package : packages)
    reenable_package(package);
}
