#pragma once
// The device page's list: one row per simulated device in ascending id, a check box in
// the first column, the state text in the last. State reports find their row through an
// id-to-row map and change only that cell.
#include "app/console/CStateReportQueue.h"

#include <QAbstractTableModel>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct DeviceRow {
    int id = 0;
    std::u16string name;
    std::u16string address;
    int port = 0;
    int channels = 0;
    std::u16string state;
    bool ticked = false;
};

class CDeviceListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { COLUMN_NAME, COLUMN_ADDRESS, COLUMN_PORT, COLUMN_CHANNELS, COLUMN_STATE, COLUMN_COUNT };
    using StateText = std::function<std::optional<std::u16string>(int id, int state)>;

    explicit CDeviceListModel(QObject* parent = nullptr);

    void SetRows(std::vector<DeviceRow> rows);  // rows in ascending id
    const std::vector<DeviceRow>& Rows() const { return m_rows; }
    std::optional<int> RowOf(int id) const;
    // Sets the state text of id's row, if there is one and text gives one.
    void SetState(int id, const std::u16string& text);
    // A batch of reports in order, one dataChanged for the lot.
    void ApplyStates(const std::vector<StateReport>& reports, const StateText& text);
    void SetAllTicked(bool ticked);
    void SetTicked(int row, bool ticked);
    std::vector<int> TickedIds() const;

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
