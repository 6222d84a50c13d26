#pragma once

#include <QWidget>

class QLabel;

namespace portavo {

class PVConnectionDisplayable;

/// One row of the connection details sheet: the link's status picture, what it joins on the
/// source and here, its measured speed below, and a mark on the fastest. Main queue.
class PVProgressConnectionsSheetCell final : public QWidget {
public:
    /// Where the title sits against the row's middle, in points.
    static constexpr double titleOnlyCenterYConstant = 0.0;
    static constexpr double titleWithSubtitleCenterYConstant = -8.0;

    explicit PVProgressConnectionsSheetCell(QWidget* parent = nullptr);

    /// Shows `row`; a cell that showed another row before starts again from the default layout.
    void setRow(const PVConnectionDisplayable& row);
    /// The title alone, in the middle of the row.
    void titleOnlyLayout();
    /// The title above the speed.
    void defaultLayout();
    double titleCenterYConstraint() const { return m_titleCenterY; }

    QLabel* icon() const { return m_icon; }
    /// The source's name and interface; the arrow and this computer's interface follow it.
    QLabel* titleField() const { return m_titleField; }
    QLabel* localField() const { return m_localField; }
    QLabel* subtitleField() const { return m_subtitleField; }
    QLabel* fastestView() const { return m_fastestView; }

private:
    double m_titleCenterY = titleWithSubtitleCenterYConstant;
    QLabel* m_icon;
    QLabel* m_titleField;
    QLabel* m_arrow;
    QLabel* m_localField;
    QLabel* m_subtitleField;
    QLabel* m_fastestView;
};

} // namespace portavo
