/*
 * Presents the device rows to Qt as a flat table and sends the signals that keep a view in step.
 * ShowRows replaces the whole content and rebuilds the id-to-row map, which stays right because no
 * other method adds, removes or reorders rows. State changes come in by id through that map, ticks
 * come in by row or for the whole list, and TickedIds hands the ticks back as ids.
 */
#include "app/CDeviceListModel.h"

#include "app/QtText.h"

#include <algorithm>

CDeviceListModel::CDeviceListModel(QObject* parent) : QAbstractTableModel(parent) {}

void CDeviceListModel::ShowRows(std::vector<DeviceRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_rowOf.clear();
    m_rowOf.reserve(m_rows.size());
    // emplace keeps the first entry, so if an id came twice, reports would reach only its first
    // row.
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_rowOf.emplace(m_rows[i].id, int(i));
    endResetModel();
}

std::optional<int> CDeviceListModel::RowOf(int id) const
{
    auto it = m_rowOf.find(id);
    if (it == m_rowOf.end())
        return std::nullopt;
    return it->second;
}

void CDeviceListModel::SetState(int id, const std::u16string& text)
{
    if (auto row = RowOf(id)) {
        m_rows[*row].state = text;
        const QModelIndex cell = index(*row, COLUMN_STATE);
        emit dataChanged(cell, cell, {Qt::DisplayRole});
    }
}

// Collects the lowest and highest changed row and announces that span once. Changes in rows 2 and
// 5 give one signal for 2 to 5; rows 3 and 4 are merely redrawn. Unknown ids and reports for which
// text gives nothing are passed over.
void CDeviceListModel::ApplyStates(const std::vector<StateReport>& reports, const StateText& text)
{
    int first = INT32_MAX, last = -1;
    for (const StateReport& report : reports) {
        auto row = RowOf(report.simulatorId);
        if (!row)
            continue;
        if (auto shown = text(report.simulatorId, report.state)) {
            m_rows[*row].state = std::move(*shown);
            first = std::min(first, *row);
            last = std::max(last, *row);
        }
    }
    // last is still -1 when nothing changed, and then first holds no row number.
    if (last >= 0)
        emit dataChanged(index(first, COLUMN_STATE), index(last, COLUMN_STATE), {Qt::DisplayRole});
}

void CDeviceListModel::SetAllTicked(bool ticked)
{
    for (DeviceRow& row : m_rows)
        row.ticked = ticked;
    // An empty list has no last row to name: size minus 1 would be -1.
    if (!m_rows.empty())
        emit dataChanged(index(0, COLUMN_NAME), index(int(m_rows.size()) - 1, COLUMN_NAME), {Qt::CheckStateRole});
}

void CDeviceListModel::SetTicked(int row, bool ticked)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    m_rows[row].ticked = ticked;
    const QModelIndex cell = index(row, COLUMN_NAME);
    emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

std::vector<int> CDeviceListModel::TickedIds() const
{
    std::vector<int> ids;
    for (const DeviceRow& row : m_rows) {
        if (row.ticked)
            ids.push_back(row.id);
    }
    return ids;
}

int CDeviceListModel::rowCount(const QModelIndex& parent) const
{
    // Cells have no children, so a valid parent gets 0 rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CDeviceListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant CDeviceListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const DeviceRow& row = m_rows[index.row()];
    if (role == Qt::CheckStateRole && index.column() == COLUMN_NAME)
        return row.ticked ? Qt::Checked : Qt::Unchecked;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case COLUMN_NAME:
        return Q(row.name);
    case COLUMN_ADDRESS:
        return Q(row.address);
    case COLUMN_PORT:
        return QString::number(row.port);
    case COLUMN_CHANNELS:
        return QString::number(row.channels);
    case COLUMN_STATE:
        return Q(row.state);
    default:
        return {};
    }
}

QVariant CDeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char16_t* const kHeadings[COLUMN_COUNT] = {u"设备名称", u"地址", u"端口号", u"通道数", u"状态"};
    return section >= 0 && section < COLUMN_COUNT ? QString::fromUtf16(kHeadings[section]) : QVariant();
}

Qt::ItemFlags CDeviceListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == COLUMN_NAME)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool CDeviceListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // An invalid index has column -1, so the column test refuses it.
    if (role != Qt::CheckStateRole || index.column() != COLUMN_NAME || index.row() >= int(m_rows.size()))
        return false;
    // Anything but a full check counts as unticked.
    SetTicked(index.row(), value.toInt() == Qt::Checked);
    return true;
}
