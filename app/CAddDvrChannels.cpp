/*
 * Runs a channel fetch on a worker thread while the dialog stays usable. OnFetch reserves the
 * fetch in m_logic and starts the worker; the worker reports through m_events, whose calls are
 * queued to the dialog, so m_logic and the widgets are touched on the UI thread alone. OnAdd turns
 * the ticked rows into the result. The worker holds references into the dialog, which therefore
 * has to outlive it.
 */
#include "app/CAddDvrChannels.h"

#include "app/CTextRowsModel.h"
#include "app/ListViewStyle.h"
#include "app/QtText.h"
#include "app/console/ConsoleTexts.h"
#include "app/console/TypedNumber.h"
#include "app/manager/INotifier.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <system_error>

// The worker's events, each handed to the UI thread in order.
class CAddDvrChannels::QueuedEvents : public IChannelFetchEvents {
public:
    explicit QueuedEvents(CAddDvrChannels& dialog) : m_dialog(dialog) {}

    void OnCaption(const std::u16string& caption) override
    {
        // The text is captured by value, since the call runs later, when the worker's reference
        // may no longer be valid.
        Post([this, caption] { m_dialog.m_fetch->setText(Q(caption)); });
    }
    void OnRow(const FetchedChannel& row) override
    {
        // One queued call adds the channel to both the logic and the table, so the two stay in
        // step. The row id is the channel number, which OnAdd later reads back from the ticks.
        Post([this, row] {
            m_dialog.m_logic.AddRow(row);
            m_dialog.m_rows->AppendRow({row.channel, {AsciiToU16(std::to_string(row.channel)), row.channelName}});
        });
    }
    void OnLoginFailed(const std::u16string& message) override
    {
        Post([this, message] { m_dialog.m_notifier.ShowMessage(message); });
    }
    void OnLog(const std::string& line) override
    {
        if (m_dialog.m_footprint)
            m_dialog.m_footprint(line);  // the log takes lines from any thread
    }
    void OnFinished() override
    {
        Post([this] { m_dialog.m_logic.FinishFetch(); });
    }

private:
    // The dialog is the receiver, so the calls run on its thread in the order posted, and Qt drops
    // those still waiting if it is destroyed.
    void Post(std::function<void()> call) { QMetaObject::invokeMethod(&m_dialog, std::move(call), Qt::QueuedConnection); }
    CAddDvrChannels& m_dialog;
};

CAddDvrChannels::CAddDvrChannels(IChannelSdk& sdk, INotifier& notifier, LogWriter footprint,
                                 const std::u16string& defaultAddress, const std::u16string& defaultCredential,
                                 QWidget* parent)
    : QDialog(parent), m_sdk(sdk), m_notifier(notifier), m_footprint(std::move(footprint)), m_logic(notifier),
      m_events(std::make_unique<QueuedEvents>(*this))
{
    setWindowTitle(QStringLiteral("添加视频源"));
    // The default starter; SetThreadStarter can replace it. Assigning to a std::thread that is
    // still joinable ends the program, so the previous worker is joined first.
    m_starter = [this](std::function<void()> work) {
        if (m_worker.joinable())
            m_worker.join();  // the last fetch has ended: busy was clear
        try {
            m_worker = std::thread(std::move(work));
        } catch (const std::system_error&) {
            // The thread could not be created; OnFetch then takes back the busy state.
            return false;
        }
        return true;
    };
    auto edit = [this](const char* name, const std::u16string& text) {
        auto* e = new QLineEdit(Q(text), this);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    m_address = edit("address", defaultAddress);
    m_port = edit("port", u"37777");
    m_userName = edit("userName", defaultCredential);
    m_password = edit("password", defaultCredential);
    m_password->setEchoMode(QLineEdit::Password);
    m_fetch = new QPushButton(Q(kTextFetchButton), this);
    m_fetch->setObjectName(QStringLiteral("fetch"));
    m_fetch->setDefault(true);
    auto* add = new QPushButton(QStringLiteral("添加"), this);
    add->setObjectName(QStringLiteral("add"));
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    for (QPushButton* b : {add, cancel})
        b->setAutoDefault(false);
    m_selectAll = new QCheckBox(Q(kTextSelectAll), this);
    m_selectAll->setObjectName(QStringLiteral("selectAll"));
    m_rows = new CTextRowsModel({QStringLiteral("通道号"), QStringLiteral("通道名称")}, this);
    m_list = new QTableView(this);
    m_list->setObjectName(QStringLiteral("channelList"));
    m_list->setModel(m_rows);
    StyleListView(m_list, {50, 240});

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("设备 IP："), this), 0, 0);
    grid->addWidget(m_address, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("端口："), this), 0, 2);
    grid->addWidget(m_port, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("用户名"), this), 1, 0);
    grid->addWidget(m_userName, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("密码"), this), 1, 2);
    grid->addWidget(m_password, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_selectAll);
    buttons->addStretch(1);
    buttons->addWidget(m_fetch);
    buttons->addWidget(add);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    resize(440, 520);

    connect(m_fetch, &QPushButton::clicked, this, &CAddDvrChannels::OnFetch);
    connect(add, &QPushButton::clicked, this, &CAddDvrChannels::OnAdd);
    connect(cancel, &QPushButton::clicked, this, &CAddDvrChannels::reject);
    // The signal is clicked, not toggled, so setChecked from code doesn't come back here. The box
    // has already flipped when the click arrives, so a refused click puts back the opposite: on is
    // true, the box returns to unchecked.
    connect(m_selectAll, &QCheckBox::clicked, this, [this](bool on) {
        if (m_logic.MaySelectAll())
            m_rows->SetAllTicked(on);
        else
            m_selectAll->setChecked(!on);
    });
}

// Destroying a joinable std::thread ends the program, so even a worker that has finished must be
// joined.
CAddDvrChannels::~CAddDvrChannels()
{
    if (m_worker.joinable())
        m_worker.join();  // the dialog cannot end while busy; this is the finished worker
}

void CAddDvrChannels::OnFetch()
{
    // A port above 65535 would otherwise log in to its low 16 bits (65537 to port 1).
    const std::optional<uint16_t> port = ParsePortText(U16(m_port->text()));
    // During a running fetch the port isn't complained about; BeginFetch decides on that click
    // instead.
    if (!m_logic.Busy() && !port) {
        m_notifier.ShowMessage(std::u16string(kTextBadPort));
        return;
    }
    if (!m_logic.BeginFetch())
        return;
    // OnRow only appends, so the rows of an earlier fetch must go before the worker starts.
    m_rows->SetRows({});
    m_selectAll->setChecked(false);
    m_login = ChannelFetchLogin{U16(m_address->text()), *port, U16(m_userName->text()), U16(m_password->text())};
    // The worker gets its own copy and never reads m_login, which stays with the dialog for
    // Login().
    const ChannelFetchLogin login = m_login;
    const bool started = m_starter([this, login] {
        // The fetch object lives on the worker's stack for the length of the run.
        CChannelFetch fetch(m_sdk, *m_events);
        fetch.Run(login);
    });
    // Without a worker no OnFinished will arrive, so the fetch begun above has to be ended here.
    if (!started)
        m_logic.FetchNotStarted();
}

void CAddDvrChannels::OnAdd()
{
    std::set<int> ticked;
    for (int64_t id : m_rows->TickedIds())
        ticked.insert(int(id));
    // When Accept returns false the dialog stays open with its ticks unchanged.
    if (m_logic.Accept(ticked))
        QDialog::accept();
}

void CAddDvrChannels::reject()
{
    // A refused close keeps the dialog alive for the worker that still refers to it.
    if (m_logic.MayClose())
        QDialog::reject();
}
