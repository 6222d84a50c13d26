#pragma once

namespace portavo {

/// Hears how moving the staged tree into place went, on the engine's queue.
class PVShoveElementDelegate {
public:
    virtual ~PVShoveElementDelegate() = default;

    virtual void shoveFailed() = 0;
    virtual void shoveCompletedSuccessfully() = 0;
};

} // namespace portavo
