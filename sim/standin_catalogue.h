#pragma once
// The stand-in tool's catalogue commands as ipatool 2.3.2 answers them:
// search, list-versions, get-version-metadata, and which version a
// download takes. An app of the scenario's catalogue may carry "price",
// "versions" ([{"id", "display", "date"}], oldest first, as Apple lists
// them), "generated_versions" (that many made up, for long lists) and
// "metadata_fails" (every metadata request fails as a package the tool
// cannot read does). The iOS each version needs, written into its
// package's Info.plist as MinimumOSVersion: the version's own "min_ios",
// else the app's "min_ios_steps" ([[first index, "12.0"], ...] over the
// versions oldest first, so a minimum may rise and, once, fall), else the
// app's "min_ios"; none when neither is given.

#include "standin_cli.h"

namespace standin {

// The app that -i or -b names, as the tool finds it (Apple's lookup for -b
// knows only apps on sale); fails as the tool does.
const json& find_app(const json& catalogue, const Args& args);
// The app's versions, oldest first.
json versions_of(const json& app);

int search(const json& catalogue, const Args& args);
// `owned`: the account holds a licence (or the app needs none).
int list_versions(const json& catalogue, const Args& args, bool owned);
int version_metadata(const json& catalogue, const Args& args, bool owned);
// The iOS version `index` (oldest first) of `versions` needs; "" for none.
std::string minimum_os_of(const json& app, const json& versions, std::size_t index);
// The current version's, as Apple's lookup gives it: the app's "min_ios",
// else its newest version's.
std::string current_minimum_os(const json& app);
// The iOS the version a download takes needs.
std::string download_minimum_os(const json& app, const Args& args);
// The display version a download gets: the one --external-version-id names, else the app's own.
std::string download_version(const json& app, const Args& args);

}  // namespace standin
