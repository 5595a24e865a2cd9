#pragma once
// A list of rows of texts, each with an id and a check box in its first column: the
// source list, the alarm list and the fetched channels.
#include <QAbstractTableModel>
#include <QStringList>

#include <string>
#include <vector>

class CTextRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        int64_t id = 0;
        std::vector<std::u16string> texts;
        bool ticked = false;
    };

    CTextRowsModel(QStringList headings, QObject* parent = nullptr);

    void SetRows(std::vector<Row> rows);
    void AppendRow(Row row);
    const std::vector<Row>& Rows() const { return m_rows; }
    std::vector<int64_t> TickedIds() const;
    void SetAllTicked(bool ticked);
    void SetOnlyTicked(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    QStringList m_headings;
    std::vector<Row> m_rows;
};
