/*
 * Lays out a two-column grid of one site's facts and fills it from a Site and from the certificate
 * check's result. addRow appends rows in order and counts them itself. For a plain text row,
 * addRow creates the value label and names it after the row, which lets valueLabel find it. Dates
 * come from the locale's long format with the weekday removed. The certificate row's icon, text,
 * colour and palette are all derived from the same optional status, where none means no check has
 * ended yet.
 */
#include "panels/site/SiteInfoGrid.h"

#include "kit/ElidedLabel.h"
#include "kit/Icons.h"
#include "kit/Theme.h"
#include "site/Site.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QToolButton>

namespace qvrn {

namespace {

QDate localDate(TimePoint time) {
    // Converts the time to epoch milliseconds and takes the date in local time, so a time near
    // midnight UTC can show as a neighbouring day elsewhere.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).date();
}

// The locale's long date without its weekday ("January 2, 2035", "2. Januar 2035"), or with
// `abbreviated` month names ("Jan 2, 2035"). Qt's own short form is all digits.
QString dateText(QDate date, bool abbreviated) {
    const QLocale locale;
    // Removes the weekday token together with the spaces and the single comma or dot around it,
    // leaving one space. trimmed then drops that space when the weekday came first. For example,
    // "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy".
    static const QRegularExpression weekday(QStringLiteral("\\s*,?\\s*dddd[,.]?\\s*"));
    QString format = locale.dateFormat(QLocale::LongFormat).replace(weekday, QStringLiteral(" ")).trimmed();
    // Only the full month-name token is shortened; numeric month tokens and the rest of the
    // pattern are untouched.
    if (abbreviated) format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(date, format);
}

}  // namespace

SiteInfoGrid::SiteInfoGrid(QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(12);
    // Only the value column stretches, so the labels keep their fixed width.
    grid->setColumnStretch(1, 1);

    webServer_ = addRow("Web Server");
    phpVersion_ = addRow("PHP Version");
    httpPort_ = addRow("HTTP Port");
    httpsPort_ = addRow("HTTPS Port");
    mysqlPort_ = addRow("MySQL Port");
    for (QLabel* port : {httpPort_, httpsPort_, mysqlPort_}) port->setFont(Theme::font(TextStyle::body, true));

    auto* cert = new QWidget(this);
    auto* certRow = new QHBoxLayout(cert);
    certRow->setContentsMargins(0, 0, 0, 0);
    certRow->setSpacing(6);
    certIcon_ = new QLabel(cert);
    certIcon_->setObjectName("certIcon");
    certText_ = Theme::plainLabel({}, cert);
    certText_->setObjectName("certText");
    certRow->addWidget(certIcon_);
    certRow->addWidget(certText_, 1);
    // The certificate row passes its own widget, so addRow returns null and the icon and text are
    // kept in their own fields.
    addRow("TLS Cert", cert);

    auto* folder = new QWidget(this);
    auto* folderRow = new QHBoxLayout(folder);
    folderRow->setContentsMargins(0, 0, 0, 0);
    folderRow->setSpacing(4);
    // A path that does not fit keeps its end, where the site's own folder name is.
    folder_ = new ElidedLabel(Qt::ElideMiddle, folder);
    folder_->setObjectName("sitePath");
    folder_->setFont(Theme::font(TextStyle::caption, true));
    Theme::setSecondaryForeground(folder_);
    folderButton_ = new QToolButton(folder);
    folderButton_->setObjectName("revealFolder");
    folderButton_->setAutoRaise(true);
    folderButton_->setIcon(Icons::symbol("folder"));
    folderButton_->setToolTip("Open the site folder");
    connect(folderButton_, &QToolButton::clicked, this, &SiteInfoGrid::revealFolderRequested);
    folderRow->addWidget(folder_);
    folderRow->addWidget(folderButton_);
    folderRow->addStretch(1);
    addRow("Site Directory", folder);

    created_ = addRow("Created");
    // Starts in the "Checking…" state until the first check ends.
    setCertStatus(std::nullopt);
}

QLabel* SiteInfoGrid::addRow(const QString& label, QWidget* value) {
    auto* grid = static_cast<QGridLayout*>(layout());
    auto* name = new QLabel(label, this);
    name->setFont(Theme::font(TextStyle::callout));
    name->setFixedWidth(120);
    name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Theme::setSecondaryForeground(name);
    QLabel* valueLabel = nullptr;
    if (!value) {
        valueLabel = Theme::plainLabel({}, this);
        // The row's title becomes the object name that valueLabel looks up.
        valueLabel->setObjectName(label);
        valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value = valueLabel;
    }
    grid->addWidget(name, rows_, 0);
    grid->addWidget(value, rows_, 1, Qt::AlignLeft | Qt::AlignVCenter);
    // For a passed-in widget, the left alignment set just above is replaced by vertical centring
    // only, so the widget fills the column's width.
    if (!valueLabel) grid->itemAtPosition(rows_, 1)->setAlignment(Qt::AlignVCenter);
    ++rows_;
    return valueLabel;
}

QLabel* SiteInfoGrid::valueLabel(const QString& rowName) const { return findChild<QLabel*>(rowName); }

void SiteInfoGrid::setSite(const Site& site) {
    QString server = QString::fromStdString(toString(site.webServer));
    // Only the first letter is raised to upper case. An empty name is left as it is.
    if (!server.isEmpty()) server[0] = server[0].toUpper();
    webServer_->setText(server);
    phpVersion_->setText(QString::fromStdString(toString(site.phpVersion)));
    httpPort_->setText(portText(site.httpPort));
    httpsPort_->setText(portText(site.httpsPort));
    mysqlPort_->setText(portText(site.mysqlPort));
    folder_->setFullText(QString::fromStdString(site.path().string()));
    created_->setText(createdText(site.createdAt));
}

void SiteInfoGrid::setCertStatus(const std::optional<SSLCertStatus>& status) {
    const QString symbol = certStatusSymbol(status);
    certIcon_->setVisible(!symbol.isEmpty());
    if (!symbol.isEmpty()) certIcon_->setPixmap(Icons::tinted(symbol, certStatusColour(status)).pixmap(14, 14));
    certText_->setText(certStatusText(status));
    QPalette palette = this->palette();
    // No status, or a certificate that is not installed, shows the text in the secondary colour.
    // Every other state gets the widget's own palette back, undoing an earlier secondary colour.
    const bool secondary = !status || status->kind == SSLCertStatus::Kind::notInstalled;
    if (secondary) palette.setColor(QPalette::WindowText, Theme::secondaryForeground(this));
    certText_->setPalette(palette);
}

QString SiteInfoGrid::portText(std::int64_t port) { return ":" + QString::number(port); }

QString SiteInfoGrid::certStatusText(const std::optional<SSLCertStatus>& status) {
    if (!status) return QString::fromUtf8("Checking…");
    // The date is formatted for every kind, even for the two whose text does not use it.
    const QString date = dateText(localDate(status->date), true);
    switch (status->kind) {
    case SSLCertStatus::Kind::installed: return QString::fromUtf8("Installed · expires ") + date;
    case SSLCertStatus::Kind::expired: return "Expired " + date;
    case SSLCertStatus::Kind::notInstalled: return QString::fromUtf8("Not installed — HTTP only");
    case SSLCertStatus::Kind::invalid: return "Unreadable — regenerate the site's ssl/ folder";
    }
    // Reached only for a kind value outside the four listed.
    return {};
}

QString SiteInfoGrid::certStatusSymbol(const std::optional<SSLCertStatus>& status) {
    // No symbol means setCertStatus hides the icon entirely.
    if (!status) return {};
    switch (status->kind) {
    case SSLCertStatus::Kind::installed: return "lock.shield.fill";
    case SSLCertStatus::Kind::expired:
    case SSLCertStatus::Kind::invalid: return "exclamationmark.shield.fill";
    case SSLCertStatus::Kind::notInstalled: return "shield.slash";
    }
    return {};
}

QColor SiteInfoGrid::certStatusColour(const std::optional<SSLCertStatus>& status) const {
    if (!status || status->kind == SSLCertStatus::Kind::notInstalled) return Theme::secondaryForeground(this);
    return status->kind == SSLCertStatus::Kind::installed ? Theme::runningGreen : Theme::busyOrange;
}

// Uses full month names, unlike the certificate row's abbreviated ones.
QString SiteInfoGrid::createdText(TimePoint createdAt) { return dateText(localDate(createdAt), false); }

}  // namespace qvrn
