// The one unit that holds the version, written once in project(VERSION).
#include "update/updater.h"

namespace updater {

const char* const APP_VERSION = TARVISK_VERSION;
const char* const USER_AGENT = "TARVISK/" TARVISK_VERSION " Windows-Updater";

}  // namespace updater
