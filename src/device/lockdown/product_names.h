#pragma once
// Product types of iPhones and iPads with their marketing names; shared by
// both device plug-ins.

#include <string>
#include <utility>
#include <vector>

namespace product_names {

std::vector<std::pair<std::string, std::string>> table();

}  // namespace product_names
