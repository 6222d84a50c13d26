#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace portavo {

/// One row of the summary's outline.
struct PVSummaryNode {
    /// How the row is drawn.
    enum class Style { Title, Subtitle, Description };

    PVSummaryNode(std::string value, Style style, std::vector<PVSummaryNode> children = {})
        : isLeaf(children.empty()),
          value(std::move(value)),
          style(style),
          children(std::move(children)),
          childCount(this->children.size()) {}

    bool isLeaf;
    std::string value;
    Style style;
    std::vector<PVSummaryNode> children;
    std::uint64_t childCount;
};

} // namespace portavo
