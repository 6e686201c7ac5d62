#pragma once
// The pictures of the chosen phone's apps, as its home screen shows them:
// asked of the phone once its lists are shown, off the window thread and
// never holding up a refresh or a user's action, and kept in a folder per
// phone with a limit on its size, so the next start has them at once.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/observable.h"

namespace workflow {

class Jobs;
class Devices;

// One app's picture as the tables read it: the folder's file of it, or,
// where no folder keeps it, its bytes. The tables hold only what they draw,
// decoded at the size they draw it; a picture's bytes are read again from
// its file whenever a table needs them. A picture just read from the phone
// comes with its bytes once, for the tables there to decode; after that
// only its file is kept.
struct AppIcon {
    std::filesystem::path file;
    QByteArray png;
    std::uint64_t serial = 0;  // another serial: another picture
};
// A picture's PNG bytes: those it came with, or else its file's; nothing
// when that is gone or no longer shaped as a picture. Runs on any thread.
std::optional<QByteArray> icon_bytes(const AppIcon& icon);

class AppIcons {
public:
    static constexpr std::uint64_t DEFAULT_FOLDER_LIMIT_BYTES = 32u << 20;
    // Without a folder the pictures' bytes stay in memory: this many at most, the rest unshown.
    static constexpr std::uint64_t MEMORY_LIMIT_BYTES = 8u << 20;
    // Asked of the phone this many at a time, each batch shown as it comes.
    static constexpr std::size_t BATCH = 40;
    // No more than this many a phone: a list far past any phone's stays affordable.
    static constexpr std::size_t MOST_PER_PHONE = 1000;
    // A picture the phone stopped answering at is asked for this many times a run.
    static constexpr int MOST_TRIES = 3;
    // A phone that stops answering this many times a run is not asked again.
    static constexpr int MOST_FAILED_READS = 10;
    // A picture older than this is asked for again: the app may have a new one.
    static constexpr std::chrono::hours KEPT_FOR{24 * 30};

    // `folder` empty: the pictures are kept only while the program runs.
    AppIcons(Jobs& jobs, Devices& devices, std::filesystem::path folder,
             std::uint64_t folder_limit_bytes = DEFAULT_FOLDER_LIMIT_BYTES);
    AppIcons(const AppIcons&) = delete;
    AppIcons& operator=(const AppIcons&) = delete;

    // The chosen phone's pictures by bundle ID.
    observable::Published<std::map<QString, AppIcon>, AppIcons> icons_var;

private:
    void lists_changed();
    void fetch_next();
    void fetched(const QString& udid, std::map<QString, AppIcon> icons);
    void stopped(const QString& failed, const std::vector<QString>& not_asked);

    Jobs& jobs_;
    Devices& devices_;
    std::filesystem::path folder_;
    std::uint64_t folder_limit_;
    QString shown_udid_;
    std::set<QString> asked_;  // of the shown phone, this run, answered or not
    std::deque<QString> waiting_;  // of those, not asked yet
    std::map<QString, int> tries_;  // of the shown phone: the reads that stopped at each app
    int failed_reads_ = 0;
    std::uint64_t next_serial_ = 0;
    std::uint64_t held_bytes_ = 0;  // of pictures without a file
    bool fetching_ = false;
    // What it follows of the others; declared last, so it ends first.
    observable::Subscriptions subscriptions_;
};

// Where a phone's picture of an app is kept under `folder`: names made of
// hashes, so no phone text becomes a path.
std::filesystem::path icon_file(const std::filesystem::path& folder, const QString& udid, const QString& bundle_id);
// Removes the oldest pictures under `folder` until it holds at most `limit` bytes.
void trim_icon_folder(const std::filesystem::path& folder, std::uint64_t limit);

}  // namespace workflow
