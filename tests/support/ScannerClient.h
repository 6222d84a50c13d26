#pragma once

#include "sources/scanner/PVSystemScannerDaemonClient.h"

namespace portavo::test {

/// Asks the scanner for whatever discovery a test stores in `state`.
struct ScannerClient final : PVSystemScannerDaemonClient {
    explicit ScannerClient(PVScannerStateMask initial = 0) : state(initial) {}
    const Observable<PVScannerStateMask>& requestedDaemonScannerState() const override {
        return state;
    }

    Observable<PVScannerStateMask> state;
};

} // namespace portavo::test
