#pragma once

#include "engine/PVValueTransformer.h"
#include "networking/PVConnectionMethod.h"
#include "utils/PVConnectionFamilyIcons.h"

#include <atomic>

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
    explicit PVConnectionFamilyNameTransformer(Options options)
        : m_useArticles(options.useArticles), m_detailed(options.detailed) {}

    /// The options may change while another thread names a link.
    bool useArticles() const { return m_useArticles; }
    void setUseArticles(bool useArticles) { m_useArticles = useArticles; }
    bool detailed() const { return m_detailed; }
    void setDetailed(bool detailed) { m_detailed = detailed; }

    std::string name(PVConnectionMethod method) const;
    /// A text counts as the number that it starts with.
    std::optional<std::string> transformedValue(const Value& value) const override;

private:
    std::string_view keyFor(PVConnectionMethod method) const;

    std::atomic<bool> m_useArticles = false;
    std::atomic<bool> m_detailed = false;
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
