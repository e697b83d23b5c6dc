// Comma-separated numbers of a benchmark's command line ("1,4").
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace ovisto::bench {

inline std::vector<int> int_list(const std::string& text) {
    std::vector<int> out;
    std::stringstream ss(text);
    for (std::string item; std::getline(ss, item, ',');)
        if (!item.empty()) out.push_back(std::atoi(item.c_str()));
    return out;
}

}  // namespace ovisto::bench
