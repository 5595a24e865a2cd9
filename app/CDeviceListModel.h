#pragma once
// The device page's list: one row per simulated device in ascending id, a check box in
// the first column, the state text in the last. State reports find their row through an
// id-to-row map and change only that cell.
#include "app/console/IDeviceListView.h"

#include <QAbstractTableModel>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class CDeviceListModel : public QAbstractTableModel, public IDeviceListView {
    Q_OBJECT
public:
    enum Column { COLUMN_NAME, COLUMN_ADDRESS, COLUMN_PORT, COLUMN_CHANNELS, COLUMN_STATE, COLUMN_COUNT };

    explicit CDeviceListModel(QObject* parent = nullptr);

    void ShowRows(std::vector<DeviceRow> rows) override;  // rows in ascending id
    const std::vector<DeviceRow>& Rows() const { return m_rows; }
    std::optional<int> RowOf(int id) const;
    // Sets the state text of id's row, if there is one and text gives one.
    void SetState(int id, const std::u16string& text) override;
    // A batch of reports in order, one dataChanged for the lot.
    void ApplyStates(const std::vector<StateReport>& reports, const StateText& text) override;
    void SetAllTicked(bool ticked) override;
    void SetTicked(int row, bool ticked);
    std::vector<int> TickedIds() const override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    std::vector<DeviceRow> m_rows;
    std::unordered_map<int, int> m_rowOf;
};
