#pragma once

#include "engine/PVValueTransformer.h"
#include "networking/PVConnectionMethod.h"
#include "utils/PVConnectionFamilyIcons.h"

// How a kind of link is shown to people.

namespace portavo {

class PVConnectionFamilyNameTransformer : public PVValueTransformer {
public:
    static constexpr char className[] = "PVConnectionFamilyNameTransformer";

    struct Options {
        /// "an Ethernet cable" for "Ethernet".
        bool useArticles = false;
        /// Tells the two kinds of peer-to-peer link apart.
        bool detailed = false;
    };

    PVConnectionFamilyNameTransformer() = default;
    explicit PVConnectionFamilyNameTransformer(Options options) : m_options(options) {}

    std::string name(PVConnectionMethod method) const;
    std::optional<std::string> transformedValue(const Value& value) const override;

private:
    std::string_view keyFor(PVConnectionMethod method) const;

    Options m_options;
};

class PVConnectionFamilyIconTypeTransformer {
public:
    static PVConnectionFamilyIconType transformedValue(PVConnectionMethod method);
};

class PVConnectionFamilyIconTransformer {
public:
    static std::optional<Icon> transformedValue(PVConnectionMethod method);
};

} // namespace portavo
