/*
 * Tests the device list model without a view: state reports are merged by device id, and ticks are
 * returned as ids. A signal spy counts how often the model announces a change.
 */
#include "app/CDeviceListModel.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
// The ids 0, 3 and 9 differ from the row positions 0, 1 and 2, so code that confuses the two
// fails.
std::vector<DeviceRow> ThreeRows()
{
    return {{0, u"a", u"127.0.1.1", 37777, 4, u"已停止"},
            {3, u"b", u"127.0.1.2", 37777, 4, u"已停止"},
            {9, u"c", u"127.0.1.3", 37777, 16, u"已停止"}};
}
}  // namespace

TEST(DeviceListModel, ABatchOfReportsChangesItsRowsWithOneSignal)
{
    CDeviceListModel model;
    model.ShowRows(ThreeRows());
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.ApplyStates({{3, 1}, {42, 3}, {3, 3}, {0, 7}, {0, 4}},
                      [](int id, int state) -> std::optional<std::u16string> {
                          if (state == 7)
                              return std::nullopt;
                          // Puts state and id into the text, so state 4 for id 0 reads "s40" and
                          // shows which report reached which row.
                          return u"s" + std::u16string(1, char16_t(u'0' + state)) + char16_t(u'0' + id);
                      });
    ASSERT_EQ(changed.count(), 1);
    // The one signal spans the first to the last changed row, here 0 to 1; row 2 had no report.
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
    EXPECT_EQ(model.Rows()[0].state, u"s40");  // 7 left it alone, 4 came after
    EXPECT_EQ(model.Rows()[1].state, u"s33");  // in order: the last report wins
    EXPECT_EQ(model.Rows()[2].state, u"已停止");
    model.ApplyStates({{42, 0}}, [](int, int) { return std::u16string(u"x"); });
    EXPECT_EQ(changed.count(), 1);  // an unknown id changes nothing
}

TEST(DeviceListModel, TicksAndHeadings)
{
    CDeviceListModel model;
    model.ShowRows(ThreeRows());
    // Row 1 holds id 3, which is what TickedIds must return.
    EXPECT_TRUE(model.setData(model.index(1, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(model.TickedIds(), std::vector<int>{3});
    model.SetAllTicked(true);
    EXPECT_EQ(model.TickedIds(), (std::vector<int>{0, 3, 9}));
    EXPECT_EQ(model.headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("状态"));
    EXPECT_EQ(model.data(model.index(2, 3), Qt::DisplayRole).toString(), QStringLiteral("16"));
}
