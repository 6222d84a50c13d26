#pragma once

#include "platform/base/Icon.h"

#include <string>

namespace portavo {

/// What the connection details sheet reads of one of its rows.
class PVConnectionDisplayable {
public:
    virtual ~PVConnectionDisplayable() = default;

    virtual Icon connectionIcon() const = 0;
    virtual std::string titleString() const = 0;
    /// Empty when there is nothing to say below the title.
    virtual std::string subTitleString() const = 0;
    virtual bool fastest() const = 0;
    /// Measured speed in MiB per second; 0 while nothing was measured.
    virtual double speedRaw() const = 0;
    virtual void itemSelected() = 0;
    virtual std::string localType() const = 0;
    virtual std::string remoteType() const = 0;
    virtual std::string sourceName() const = 0;
};

} // namespace portavo
