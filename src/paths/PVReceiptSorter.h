#pragma once

#include "platform/packages/Receipt.h"

#include <set>

namespace portavo {

struct PVSortedReceipts {
    std::vector<packages::Receipt> system;
    /// System packages installed on top of the template. Only a software update tells them apart.
    std::vector<packages::Receipt> outOfBandUpdates;
    std::vector<packages::Receipt> printers;
    /// All others, and the out-of-band updates.
    std::vector<packages::Receipt> nonSystem;
};

/// Tells which of a source's packages make up its operating system. Thread-safe.
class PVReceiptSorter {
public:
    struct Circumstances {
        std::string sourceVersion;
        /// Printer packages that are not in the printers' group.
        std::set<std::string> printerPackages;
        bool treatGlossarAsUserContent = false;
        bool isSoftwareUpdate = false;
    };

    explicit PVReceiptSorter(Circumstances circumstances)
        : m_circumstances(std::move(circumstances)) {}

    /// If the receipts do not amount to a whole system, none counts as the system's.
    PVSortedReceipts sort(const std::vector<packages::Receipt>& receipts) const;

private:
    struct Role {
        bool isPrinter = false;
        bool isSystem = false;
        bool isTemplate = false;
    };

    Role roleOf(const packages::Receipt& receipt) const;
    bool holdsEssentialSet(const std::vector<packages::Receipt>& receipts) const;

    Circumstances m_circumstances;
};

} // namespace portavo
