#pragma once
// The stand-in tool's catalogue commands as ipatool 2.3.2 answers them:
// search, list-versions, get-version-metadata, and which version a
// download takes. An app of the scenario's catalogue may carry "price",
// "versions" ([{"id", "display", "date"}], oldest first, as Apple lists
// them), "generated_versions" (that many made up, for long lists) and
// "metadata_fails" (every metadata request fails as a package the tool
// cannot read does).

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
// The display version a download gets: the one --external-version-id names, else the app's own.
std::string download_version(const json& app, const Args& args);

}  // namespace standin
