#pragma once
// The transfers of the net plug-in, on libcurl.

#include <string>

#include "http.h"

namespace http {

Response curl_send(const Request& request, const std::string& ca_file);
// The body to `sink` as it arrives; redirects are reported, not followed.
StreamResult curl_stream(const Request& request, const std::string& ca_file, BodySink& sink);

}  // namespace http
