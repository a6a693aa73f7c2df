// SPDX-License-Identifier: MIT
#include "platform/fontdialog.h"

#include "platform/descriptors.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>
#include <cmath>
#include <vector>

namespace platform {
namespace {

struct NamedColor {
    const char16_t *name;
    QColor color;
};

const std::array<NamedColor, 16> kColors = {{
    {u"Black", QColor(0, 0, 0)},
    {u"Maroon", QColor(128, 0, 0)},
    {u"Green", QColor(0, 128, 0)},
    {u"Olive", QColor(128, 128, 0)},
    {u"Navy", QColor(0, 0, 128)},
    {u"Purple", QColor(128, 0, 128)},
    {u"Teal", QColor(0, 128, 128)},
    {u"Gray", QColor(128, 128, 128)},
    {u"Silver", QColor(192, 192, 192)},
    {u"Red", QColor(255, 0, 0)},
    {u"Lime", QColor(0, 255, 0)},
    {u"Yellow", QColor(255, 255, 0)},
    {u"Blue", QColor(0, 0, 255)},
    {u"Fuchsia", QColor(255, 0, 255)},
    {u"Aqua", QColor(0, 255, 255)},
    {u"White", QColor(255, 255, 255)},
}};

struct Style {
    const char16_t *name;
    int weight;
    bool italic;
};

const std::array<Style, 4> kStyles = {{
    {u"Regular", QFont::Normal, false},
    {u"Italic", QFont::Normal, true},
    {u"Bold", QFont::Bold, false},
    {u"Bold Italic", QFont::Bold, true},
}};

// A script as the user picks it, with the character set it stands for. The Latin ones are
// offered for every face that has Latin letters.
struct Script {
    const char16_t *name;
    QFontDatabase::WritingSystem writingSystem;
    int charset;
};

const std::array<Script, 15> kScripts = {{
    {u"Western", QFontDatabase::Latin, ANSI_CHARSET},
    {u"Central European", QFontDatabase::Latin, EASTEUROPE_CHARSET},
    {u"Turkish", QFontDatabase::Latin, TURKISH_CHARSET},
    {u"Baltic", QFontDatabase::Latin, BALTIC_CHARSET},
    {u"Vietnamese", QFontDatabase::Vietnamese, VIETNAMESE_CHARSET},
    {u"Greek", QFontDatabase::Greek, GREEK_CHARSET},
    {u"Cyrillic", QFontDatabase::Cyrillic, RUSSIAN_CHARSET},
    {u"Hebrew", QFontDatabase::Hebrew, HEBREW_CHARSET},
    {u"Arabic", QFontDatabase::Arabic, ARABIC_CHARSET},
    {u"Thai", QFontDatabase::Thai, THAI_CHARSET},
    {u"Japanese", QFontDatabase::Japanese, SHIFTJIS_CHARSET},
    {u"Hangul", QFontDatabase::Korean, HANGEUL_CHARSET},
    {u"Chinese Simplified", QFontDatabase::SimplifiedChinese, GB2312_CHARSET},
    {u"Chinese Traditional", QFontDatabase::TraditionalChinese, CHINESEBIG5_CHARSET},
    {u"Symbol", QFontDatabase::Symbol, SYMBOL_CHARSET},
}};

// The character height in pixels of a font height: a negative height is one already; a positive
// one includes the internal leading, as TFont::toQFont takes it.
int pixelHeight(int height)
{
    return height < 0 ? -height : std::max(1, height * 5 / 6);
}

// Points at 96 ppi, rounded half away from zero.
int pointsFromHeight(int height)
{
    return int(std::lround(pixelHeight(height) * 72.0 / 96.0));
}

int heightFromPoints(int points)
{
    return -int(std::lround(points * 96.0 / 72.0));
}

QIcon swatch(const QColor &color)
{
    QPixmap pixmap(24, 12);
    pixmap.fill(color);
    QPainter painter(&pixmap);
    painter.setPen(Qt::gray);
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return QIcon(pixmap);
}

// A text this dialog shares with Qt's own font dialog, in the user's language wherever Qt's
// translations have it.
QString qtFontDialogText(const char *text)
{
    return QCoreApplication::translate("QFontDialog", text);
}

QString qtFontDialogLabel(const char *text)
{
    return qtFontDialogText(text) + u':';
}

QLabel *plainLabel(const QString &text, QWidget *buddy)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(buddy);
    return label;
}

// A list that tells assistive technology of its current item as it takes the focus, as it does
// when the current item changes: a screen reader then says the face or style chosen, not only
// how many the list has.
class ChoiceList : public QListWidget {
    Q_OBJECT

public:
    using QListWidget::QListWidget;

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        QListWidget::focusInEvent(event);
        // After the list's own focus event, which Qt sends once the focus-in is handled.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!hasFocus() || !QAccessible::isActive() || currentRow() < 0)
                    return;
                QAccessibleEvent focus(this, QAccessible::Focus);
                focus.setChild(currentRow());
                QAccessible::updateAccessibility(&focus);
            },
            Qt::QueuedConnection);
    }
};

// The size box: the arrow keys step from the size it shows to the next larger or smaller size
// of its list, whether or not the size shown is one of them, and what is typed stays as typed.
class SizeBox : public QComboBox {
    Q_OBJECT

public:
    explicit SizeBox(QWidget *parent = nullptr)
        : QComboBox(parent)
    {
        setEditable(true);
        setInsertPolicy(QComboBox::NoInsert);
        // A typed "1" is the size 1, not the first size that begins with it.
        setCompleter(nullptr);
        // The list's current item is the size shown, whenever the list has it.
        connect(this, &QComboBox::editTextChanged, this, [this](const QString &text) {
            const int shown = findText(text);
            if (shown >= 0 && shown != currentIndex())
                setCurrentIndex(shown);
        });
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const bool up = event->key() == Qt::Key_Up;
        const bool down = event->key() == Qt::Key_Down;
        bool numeric = false;
        const int shown = currentText().toInt(&numeric);
        if ((!up && !down) || (event->modifiers() & Qt::AltModifier) || !numeric) {
            QComboBox::keyPressEvent(event);
            return;
        }
        event->accept();
        int next = -1;
        for (int i = 0; i < count(); ++i) {
            const int size = itemText(i).toInt();
            if (down && size > shown) {
                next = i;
                break;
            }
            if (up && size < shown)
                next = i;
        }
        if (next >= 0)
            setCurrentIndex(next);
    }
};

// Says why OK is not offered, in the dialog and to a screen reader: it is a notification, which
// a screen reader speaks as it shows.
class OkReason : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;
};

class OkReasonAccessible : public QAccessibleWidget {
public:
    explicit OkReasonAccessible(OkReason *label)
        : QAccessibleWidget(label, QAccessible::Notification)
    {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<const OkReason *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *okReasonFactory(const QString &className, QObject *object)
{
    if (className == QLatin1StringView(OkReason::staticMetaObject.className())) {
        if (auto *label = qobject_cast<OkReason *>(object))
            return new OkReasonAccessible(label);
    }
    return nullptr;
}

// What the dialog says while OK is not offered.
const char16_t kNoSuchFace[] = u"No font has the name in the Font box: choose one from the list.";

class FontChooser : public QDialog {
public:
    FontChooser(const TFont &font, QWidget *parent);

    // The dialog's font after OK: `m_initial` with what the user chose.
    TFont chosenFont() const;

private:
    void createControls();
    void fillFaces();
    void fillScripts();
    void faceTyped(const QString &text);
    void faceSelected();
    void updateOk();
    void updateSample();

    const Style &style() const;
    const Script *script() const;
    int chosenHeight() const;

    TFont m_initial;
    QString m_initialSize;
    bool m_faceChanged = false;
    bool m_scriptChanged = false;
    bool m_colorChanged = false;
    bool m_typing = false;
    std::vector<TColor> m_colors;  // what each entry of the colour box stands for

    QLineEdit *m_faceEdit;
    QListWidget *m_faceList;
    QListWidget *m_styleList;
    QComboBox *m_sizeBox;
    QCheckBox *m_strikeOut;
    QCheckBox *m_underline;
    QComboBox *m_colorBox;
    QComboBox *m_scriptBox;
    QLabel *m_sample;
    OkReason *m_okReason;
    QPushButton *m_ok;
};

FontChooser::FontChooser(const TFont &font, QWidget *parent)
    : QDialog(parent)
    , m_initial(font)
{
    setObjectName(QStringLiteral("FontDialog"));
    setWindowTitle(QStringLiteral("Font"));
    setModal(true);
    createControls();

    fillFaces();
    for (const Style &s : kStyles) {
        m_styleList->addItem(QString::fromUtf16(s.name));
        if ((s.weight > QFont::Normal) == font.bold && s.italic == font.italic)
            m_styleList->setCurrentRow(m_styleList->count() - 1);
    }
    for (int points : QFontDatabase::standardSizes())
        m_sizeBox->addItem(QString::number(points));
    m_initialSize = QString::number(pointsFromHeight(font.height));
    m_sizeBox->setEditText(m_initialSize);
    m_strikeOut->setChecked(font.strikeOut);
    m_underline->setChecked(font.underline);

    // A system colour is an entry of its own, shown as it is on this desktop now, so that
    // keeping it keeps the text following the desktop's palette.
    const auto addColor = [this](const QString &name, const TColor &color) {
        m_colorBox->addItem(swatch(color.resolve(palette())), name);
        m_colors.push_back(color);
        return m_colorBox->count() - 1;
    };
    int color = -1;
    if (font.color.isSystem())
        color = addColor(QStringLiteral("Window Text"), font.color);
    for (const NamedColor &c : kColors) {
        const int added = addColor(QString::fromUtf16(c.name), c.color);
        if (color < 0 && font.color == TColor(c.color))
            color = added;
    }
    if (color < 0)
        color = addColor(QStringLiteral("Custom"), font.color);
    m_colorBox->setCurrentIndex(color);
    fillScripts();

    // Only what the user does marks a change: the boxes are filled above, before these.
    connect(m_faceEdit, &QLineEdit::textEdited, this, &FontChooser::faceTyped);
    connect(m_faceList, &QListWidget::currentRowChanged, this, &FontChooser::faceSelected);
    connect(m_scriptBox, &QComboBox::currentIndexChanged, this, [this] {
        m_scriptChanged = true;
        updateSample();
    });
    connect(m_colorBox, &QComboBox::currentIndexChanged, this, [this] {
        m_colorChanged = true;
        updateSample();
    });
    connect(m_styleList, &QListWidget::currentRowChanged, this, &FontChooser::updateSample);
    connect(m_sizeBox, &QComboBox::currentTextChanged, this, &FontChooser::updateSample);
    connect(m_strikeOut, &QCheckBox::toggled, this, &FontChooser::updateSample);
    connect(m_underline, &QCheckBox::toggled, this, &FontChooser::updateSample);
    updateSample();
    updateOk();
}

void FontChooser::createControls()
{
    m_faceEdit = new QLineEdit;
    m_faceList = new ChoiceList;
    m_styleList = new ChoiceList;
    m_sizeBox = new SizeBox;
    m_strikeOut = new QCheckBox(qtFontDialogText("Stri&keout"));
    m_underline = new QCheckBox(qtFontDialogText("&Underline"));
    m_colorBox = new QComboBox;
    m_scriptBox = new QComboBox;
    m_sample = new QLabel;
    m_okReason = new OkReason(QString::fromUtf16(kNoSuchFace));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    m_faceEdit->setObjectName(QStringLiteral("FaceEdit"));
    m_faceList->setObjectName(QStringLiteral("FaceList"));
    m_styleList->setObjectName(QStringLiteral("StyleList"));
    m_sizeBox->setObjectName(QStringLiteral("SizeBox"));
    m_strikeOut->setObjectName(QStringLiteral("StrikeOutBox"));
    m_underline->setObjectName(QStringLiteral("UnderlineBox"));
    m_colorBox->setObjectName(QStringLiteral("ColorBox"));
    m_scriptBox->setObjectName(QStringLiteral("ScriptBox"));
    m_sample->setObjectName(QStringLiteral("Sample"));
    m_okReason->setObjectName(QStringLiteral("OkReason"));
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setObjectName(QStringLiteral("OkButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelButton"));

    // Any whole size is accepted; four digits are as wide as the box is.
    m_sizeBox->setValidator(new QIntValidator(1, 9999, m_sizeBox));
    m_faceList->setMinimumWidth(180);
    m_styleList->setFixedWidth(110);
    m_sizeBox->setFixedWidth(70);
    m_sample->setTextFormat(Qt::PlainText);
    m_sample->setAlignment(Qt::AlignCenter);
    m_sample->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_sample->setMinimumHeight(56);
    m_sample->setAutoFillBackground(true);
    m_okReason->setTextFormat(Qt::PlainText);
    m_okReason->setWordWrap(true);
    // Its place is kept while it is hidden, so that the dialog does not jump as it shows.
    QSizePolicy reasonPolicy = m_okReason->sizePolicy();
    reasonPolicy.setRetainSizeWhenHidden(true);
    m_okReason->setSizePolicy(reasonPolicy);
    m_okReason->hide();

    auto *effects = new QGroupBox(qtFontDialogText("Effects"));
    auto *effectsLayout = new QVBoxLayout(effects);
    effectsLayout->addWidget(m_strikeOut);
    effectsLayout->addWidget(m_underline);
    effectsLayout->addWidget(plainLabel(QStringLiteral("&Color:"), m_colorBox));
    effectsLayout->addWidget(m_colorBox);
    effectsLayout->addStretch();

    auto *sample = new QGroupBox(qtFontDialogText("Sample"));
    auto *sampleLayout = new QVBoxLayout(sample);
    sampleLayout->addWidget(m_sample);

    auto *scriptLayout = new QVBoxLayout;
    scriptLayout->addWidget(sample, 1);
    scriptLayout->addWidget(plainLabel(qtFontDialogLabel("Wr&iting System"), m_scriptBox));
    scriptLayout->addWidget(m_scriptBox);

    // The lists are named by the labels above them, as the boxes are through their buddies.
    QLabel *faceLabel = plainLabel(qtFontDialogLabel("&Font"), m_faceEdit);
    QLabel *styleLabel = plainLabel(qtFontDialogLabel("Font st&yle"), m_styleList);
    m_faceList->setAccessibleName(QString(faceLabel->text()).remove(u'&'));
    m_styleList->setAccessibleName(QString(styleLabel->text()).remove(u'&'));

    auto *grid = new QGridLayout(this);
    grid->addWidget(faceLabel, 0, 0);
    grid->addWidget(styleLabel, 0, 1);
    grid->addWidget(plainLabel(qtFontDialogLabel("&Size"), m_sizeBox), 0, 2);
    grid->addWidget(m_faceEdit, 1, 0);
    grid->addWidget(m_faceList, 2, 0);
    grid->addWidget(m_styleList, 1, 1, 2, 1);
    grid->addWidget(m_sizeBox, 1, 2, Qt::AlignTop);
    grid->addWidget(effects, 3, 0);
    grid->addLayout(scriptLayout, 3, 1, 1, 2);
    grid->addWidget(m_okReason, 4, 0, 1, 3);
    grid->addWidget(buttons, 5, 0, 1, 3);
    grid->setRowStretch(2, 1);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(480, 420);
}

void FontChooser::fillFaces()
{
    QStringList faces;
    for (const QString &family : QFontDatabase::families()) {
        if (!QFontDatabase::isPrivateFamily(family))
            faces.append(family);
    }
    // The dialog's face is offered even where the screen lacks it; it is drawn with a stand-in.
    if (!faces.contains(m_initial.name, Qt::CaseInsensitive) && !m_initial.name.isEmpty())
        faces.append(m_initial.name);
    faces.sort(Qt::CaseInsensitive);
    m_faceList->addItems(faces);
    const auto found = m_faceList->findItems(m_initial.name, Qt::MatchFixedString);
    if (!found.isEmpty()) {
        m_faceList->setCurrentItem(found.first());
        m_faceEdit->setText(found.first()->text());
    }
}

void FontChooser::fillScripts()
{
    const QString face = m_faceList->currentItem() ? m_faceList->currentItem()->text() : QString();
    const QList<QFontDatabase::WritingSystem> supported = QFontDatabase::writingSystems(face);
    const Script *current = script();
    const int charset = current ? current->charset : m_initial.charset;

    const QSignalBlocker blocker(m_scriptBox);
    m_scriptBox->clear();
    for (const Script &s : kScripts) {
        if (supported.contains(s.writingSystem))
            m_scriptBox->addItem(QString::fromUtf16(s.name), s.charset);
    }
    // A face the screen does not have still writes Western text through its stand-in.
    if (m_scriptBox->count() == 0)
        m_scriptBox->addItem(QString::fromUtf16(kScripts[0].name), kScripts[0].charset);
    m_scriptBox->setCurrentIndex(std::max(0, m_scriptBox->findData(charset)));
}

void FontChooser::faceTyped(const QString &text)
{
    // Typing picks the face it names, or else the first that begins with the text, as far as
    // one does; an empty box picks none.
    QList<QListWidgetItem *> found = m_faceList->findItems(text, Qt::MatchFixedString);
    if (found.isEmpty() && !text.isEmpty())
        found = m_faceList->findItems(text, Qt::MatchStartsWith);
    if (!found.isEmpty()) {
        m_typing = true;
        m_faceList->setCurrentItem(found.first());
        m_faceList->scrollToItem(found.first(), QAbstractItemView::PositionAtTop);
        m_typing = false;
    }
    updateOk();
}

void FontChooser::faceSelected()
{
    m_faceChanged = true;
    if (!m_typing && m_faceList->currentItem())
        m_faceEdit->setText(m_faceList->currentItem()->text());
    fillScripts();
    updateSample();
    updateOk();
}

void FontChooser::updateOk()
{
    // OK applies the face the list has chosen, so it is offered only while the face box names
    // that face: never a face the box does not show.
    const QListWidgetItem *current = m_faceList->currentItem();
    const bool offered
        = current && current->text().compare(m_faceEdit->text(), Qt::CaseInsensitive) == 0;
    m_ok->setEnabled(offered);
    // Showing the reason tells a screen reader of it; OK's description keeps it for when the
    // user comes to the button.
    m_okReason->setVisible(!offered);
    m_ok->setAccessibleDescription(offered ? QString() : m_okReason->text());
}

const Style &FontChooser::style() const
{
    const int row = m_styleList->currentRow();
    return kStyles[size_t(row < 0 ? 0 : row)];
}

const Script *FontChooser::script() const
{
    const QVariant charset = m_scriptBox->currentData();
    if (!charset.isValid())
        return nullptr;
    for (const Script &s : kScripts) {
        if (s.charset == charset.toInt())
            return &s;
    }
    return nullptr;
}

int FontChooser::chosenHeight() const
{
    // An untouched size keeps the height exactly: points do not map back to every pixel height.
    bool ok = false;
    const int points = m_sizeBox->currentText().toInt(&ok);
    if (!ok || points <= 0 || m_sizeBox->currentText() == m_initialSize)
        return m_initial.height;
    return heightFromPoints(points);
}

TFont FontChooser::chosenFont() const
{
    TFont font = m_initial;
    if (m_faceList->currentItem())
        font.name = m_faceList->currentItem()->text();
    font.height = chosenHeight();
    font.bold = style().weight > QFont::Normal;
    font.italic = style().italic;
    font.underline = m_underline->isChecked();
    font.strikeOut = m_strikeOut->isChecked();
    if ((m_faceChanged || m_scriptChanged) && script())
        font.charset = script()->charset;
    if (m_colorChanged)
        font.color = m_colors.at(size_t(m_colorBox->currentIndex()));
    return font;
}

void FontChooser::updateSample()
{
    const TFont font = chosenFont();
    QFont qfont = font.toQFont();
    m_sample->setFont(qfont);
    QPalette palette = m_sample->palette();
    palette.setColor(QPalette::WindowText,
                     m_colors.at(size_t(m_colorBox->currentIndex())).resolve(this->palette()));
    m_sample->setPalette(palette);
    const Script *s = script();
    m_sample->setText(!s || s->writingSystem == QFontDatabase::Latin
                          ? QStringLiteral("AaBbYyZz")
                          : QFontDatabase::writingSystemSample(s->writingSystem));
}

}  // namespace

TFontDialog::TFontDialog(QObject *parent)
    : QObject(parent)
{}

bool TFontDialog::Execute()
{
    static const bool installed = [] {
        QAccessible::installFactory(okReasonFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // The dialog is modal for the whole application; it stays above the active window.
    const SpareDescriptors spare;
    FontChooser dialog(Font, QApplication::activeWindow());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    Font = dialog.chosenFont();
    return true;
}

}  // namespace platform

#include "fontdialog.moc"
