#pragma once
// The transfers of the net plug-in, on libcurl.

#include <string>

#include "core/http.h"

namespace http {

Response curl_send(const Request& request, const std::string& ca_file);
// The body to `sink` as it arrives; redirects are reported, not followed.
StreamResult curl_stream(const Request& request, const std::string& ca_file, BodySink& sink);
// Whether a transfer ended before its name lookup did: libcurl then leaves
// the lookup's thread running on its own, to return into its code later.
bool curl_lookup_may_linger();
// libcurl's global state, set up by the first transfer, ended before the
// plug-in is given back.
void curl_global_end();

}  // namespace http
