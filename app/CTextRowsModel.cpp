/*
 * Keeps rows of text in a vector and serves them to Qt's table views. Ticks live in the rows
 * themselves and change through setData when the operator clicks a box, or through the two bulk
 * setters; these paths announce column 0 with dataChanged so that views repaint. Replacing the
 * rows is a model reset, which also drops a view's selection.
 */
#include "app/CTextRowsModel.h"

#include "app/QtText.h"

CTextRowsModel::CTextRowsModel(QStringList headings, QObject* parent)
    : QAbstractTableModel(parent), m_headings(std::move(headings))
{
}

void CTextRowsModel::SetRows(std::vector<Row> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void CTextRowsModel::AppendRow(Row row)
{
    const int at = int(m_rows.size());
    // The range is inclusive, so one new row has equal ends: with 3 rows present it is 3 to 3.
    beginInsertRows({}, at, at);
    m_rows.push_back(std::move(row));
    endInsertRows();
}

std::vector<int64_t> CTextRowsModel::TickedIds() const
{
    std::vector<int64_t> ids;
    for (const Row& r : m_rows) {
        if (r.ticked)
            ids.push_back(r.id);
    }
    return ids;
}

void CTextRowsModel::SetAllTicked(bool ticked)
{
    for (Row& r : m_rows)
        r.ticked = ticked;
    // An empty list has no last row; the index would be built from row -1.
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, 0), {Qt::CheckStateRole});
}

// A row outside the list, such as -1, clears every tick.
void CTextRowsModel::SetOnlyTicked(int row)
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_rows[i].ticked = int(i) == row;
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, 0), {Qt::CheckStateRole});
}

int CTextRowsModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children, so a valid parent gets 0.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CTextRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_headings.size());
}

QVariant CTextRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row& row = m_rows[index.row()];
    if (role == Qt::CheckStateRole && index.column() == 0)
        return row.ticked ? Qt::Checked : Qt::Unchecked;
    // A row may hold fewer texts than there are headings; its remaining cells stay blank.
    if (role == Qt::DisplayRole && index.column() < int(row.texts.size()))
        return Q(row.texts[index.column()]);
    return {};
}

QVariant CTextRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < m_headings.size())
        return m_headings[section];
    return {};
}

Qt::ItemFlags CTextRowsModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool CTextRowsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || index.column() != 0 || index.row() >= int(m_rows.size()))
        return false;
    m_rows[index.row()].ticked = value.toInt() == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}
