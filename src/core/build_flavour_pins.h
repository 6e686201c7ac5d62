#pragma once
// Included by each flavour unit only: the tool digests its own program was
// configured with, so two programs linked from the same libraries may pin
// different tools.

#include "core/build_flavour.h"

#ifndef TARVISK_IPATOOL_SHA256_WIN32
#define TARVISK_IPATOOL_SHA256_WIN32 ""
#endif
#ifndef TARVISK_IPATOOL_SHA256_DARWIN
#define TARVISK_IPATOOL_SHA256_DARWIN ""
#endif
#ifndef TARVISK_IPATOOL_SHA256_LINUX
#define TARVISK_IPATOOL_SHA256_LINUX ""
#endif

namespace build_flavour {
namespace {

IpatoolPins configured_pins() {
    return {TARVISK_IPATOOL_SHA256_WIN32, TARVISK_IPATOOL_SHA256_DARWIN, TARVISK_IPATOOL_SHA256_LINUX};
}

}  // namespace
}  // namespace build_flavour
