#pragma once
// Product types of iPhones and iPads with their marketing names; shared by
// both device plug-ins.

#include <string>
#include <utility>
#include <vector>

namespace device_imd {

std::vector<std::pair<std::string, std::string>> product_table();

}  // namespace device_imd
