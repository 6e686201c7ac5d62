#pragma once
// The stand-in tool's `download` as ipatool writes it to disk
// (majd/ipatool, pkg/appstore/appstore_download.go and
// appstore_replicate_sinf.go): the package as Apple serves it into
// "<dest>.tmp"; then the package with iTunesMetadata.plist into <dest>
// (the scratch file still beside it); the scratch file removed; then the
// package with the app's sinf into "<dest>.tmp" once more; <dest> removed
// and the scratch file renamed onto it. So the bytes on disk climb to the
// size, and a second and third file climb again from nothing.
//
// An app of the catalogue may carry "package_kb" (that much incompressible
// filler in the package, so a download has bytes to show), "download_ms"
// (the network's time for the first file), or "bytes_per_second" (the
// network's rate, the file growing by 64 KiB at a time), and "rewrite_ms"
// (the time each rewrite takes, as it does for a large package). The
// package's Info.plist carries the version's "min_ios" as MinimumOSVersion,
// and comes first in the archive unless "info_plist_late" puts it after the
// app's other files: ZIP writers add entries in the order they are given,
// and what Apple's packages do varies from app to app.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace standin {

// Fetches the package into `scratch`. A scratch file left by an earlier run
// is resumed as the tool resumes it: only the bytes past its size are
// written after it. False when the package cannot be made.
bool fetch_package(const std::filesystem::path& scratch, const nlohmann::json& app);

// The two rewrites that follow a fetch, ending with the package at `dest`.
// False when a file cannot be written.
bool patch_and_replicate(const std::filesystem::path& scratch, const std::filesystem::path& dest,
                         const nlohmann::json& app, const std::string& email);

}  // namespace standin
