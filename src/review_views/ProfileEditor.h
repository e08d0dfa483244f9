#pragma once

#include "reviews/ReviewProfiles.h"
#include "reviews/ReviewSkills.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// Removable chips of names, wrapping over as many rows as they need.
class FlowChips final : public QWidget
{
    Q_OBJECT
public:
    FlowChips(const QStringList& items, std::function<void(const QString&)> remove, QWidget* parent = nullptr);
};

// The editor of one reviewer profile: name, model, Claude account, instructions,
// skills and the repositories it reviews by default. It has no save button:
// each change of its working copy is written to the store at once.
class ProfileEditor final : public QWidget
{
    Q_OBJECT
public:
    using Skill = ReviewSkills::Skill;
    using Account = std::optional<QString>;
    using Personal = QMap<Account, QList<Skill>>;

    static constexpr int kMaxInstructions = 4000;

    // What the window loaded: the accounts and the skills they and the clones offer.
    struct Loaded
    {
        QList<Account> accounts {std::nullopt};
        Personal personal;
        QList<Skill> repoSkills;
    };

    ProfileEditor(ReviewProfiles& store, const ReviewProfile& profile, const QStringList& repos, const Loaded& loaded,
        QWidget* parent = nullptr);

    const ReviewProfile& profile() const { return m_profile; }
    // The accounts and skills arrive after the editor is made.
    void setLoaded(const Loaded& loaded);

    // User-perceived characters, and the text cut after the first `limit` of them.
    static int characters(const QString& text);
    static QString clipped(const QString& text, int limit = kMaxInstructions);
    // The name a typed skill adds: blanks, then slashes, trimmed; none when empty.
    static std::optional<QString> typedName(const QString& typed);
    // The skills of the profile's account, then the clones', each name once.
    static QList<Skill> skills(const Personal& personal, const Account& account, const QList<Skill>& repoSkills);
    // "Default" for the default account and ".claude"; "work" for ".claude-work".
    static QString shortLabel(const Account& account);
    // An option of the account picker: "Default (~/.claude)", "work (~/.claude-work)".
    static QString accountTitle(const Account& account);
    // The picker's options: the accounts, after the profile's own when it is gone.
    static QList<Account> accountOptions(const QList<Account>& accounts, const Account& current);

    // The "Add skill" menu as data: a disabled line, or sections of entries.
    struct SkillEntry
    {
        QString name;
        QString help;
        Account switchTo; // set: choosing it moves the profile to that account
        bool switches = false;
        bool operator==(const SkillEntry&) const = default;
    };
    struct SkillSection
    {
        QString title;
        QList<SkillEntry> entries;
        bool operator==(const SkillSection&) const = default;
    };
    struct SkillMenu
    {
        QString empty; // "No skills found" or "All added"; empty when there are entries of its own
        QList<SkillSection> sections;
        bool operator==(const SkillMenu&) const = default;
    };
    static SkillMenu skillMenu(const ReviewProfile& profile, const QList<Skill>& skills, const QList<Account>& accounts,
        const Personal& personal);

    // The other profiles that review a repository with this one, by name.
    static QStringList companions(const ReviewProfiles& store, const QString& repo, const QString& id);
    // The "Add repo" entries: (repository, title); empty: "No other repos".
    static QList<std::pair<QString, QString>> addableRepos(
        const ReviewProfiles& store, const QStringList& repos, const QString& id);

    // For tests: the controls.
    QLineEdit* nameField() const { return m_name; }
    QPlainTextEdit* instructionsField() const { return m_instructions; }
    QLabel* instructionsNote() const { return m_instructionsNote; }
    QComboBox* accountPicker() const { return m_account; }
    QWidget* accountRow() const { return m_accountRow; }
    QLineEdit* skillField() const { return m_typed; }
    QPushButton* addSkillButton() const { return m_add; }
    QToolButton* skillMenuButton() const { return m_skillMenu; }
    QToolButton* repoMenuButton() const { return m_repoMenu; }
    QCheckBox* everyRepo() const { return m_everyRepo; }
    QButtonGroup* model() const { return m_model; }
    QWidget* repoRows() const { return m_repoRows; }
    QWidget* skillChips() const { return m_chips; }

    void addTyped();

private:
    void change(const ReviewProfile& profile);
    void refreshSkills();
    void refreshAccount();
    void refreshDefaults();
    void fillSkillMenu(QMenu* menu);
    void fillRepoMenu(QMenu* menu);
    QHBoxLayout* makeNameRow(QWidget* body);
    QWidget* makeAccountRow(QWidget* body);
    QWidget* makeInstructions(QWidget* body);
    QWidget* makeSkills(QWidget* body);
    QWidget* makeDefaults(QWidget* body);
    QWidget* field(const QString& title, const QString& note, QWidget* content, QLabel** noteLabel = nullptr);

    ReviewProfiles& m_store;
    ReviewProfile m_profile;
    QStringList m_repos;
    Loaded m_loaded;

    QLineEdit* m_name = nullptr;
    QButtonGroup* m_model = nullptr;
    QWidget* m_accountRow = nullptr;
    QComboBox* m_account = nullptr;
    QPlainTextEdit* m_instructions = nullptr;
    QLabel* m_instructionsNote = nullptr;
    QWidget* m_skillsBox = nullptr;
    QWidget* m_chips = nullptr;
    QToolButton* m_skillMenu = nullptr;
    QLineEdit* m_typed = nullptr;
    QPushButton* m_add = nullptr;
    QCheckBox* m_everyRepo = nullptr;
    QWidget* m_repoRows = nullptr;
    QToolButton* m_repoMenu = nullptr;
    bool m_filling = false;
};
