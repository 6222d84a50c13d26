#pragma once

#include "networking/actions/PVNAction.h"

namespace portavo {

/// An action whose answer is one value. Read result() once the send has returned.
class PVNResultAction : public PVNAction {
public:
    Value result() const { return m_result.get(); }

protected:
    Result<void> takeResult(const Value& result) override {
        m_result.set(result);
        return {};
    }

private:
    Guarded<Value> m_result;
};

} // namespace portavo
