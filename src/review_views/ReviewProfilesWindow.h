#pragma once

#include "review_views/ProfileEditor.h"
#include "reviews/ReviewProfiles.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QListWidget;
class QStackedLayout;
class QToolButton;
class ReviewProfilesView;

// The Review profiles window: the reviewer profiles in a list, with the editor of
// the selected one beside it. One per run, made by the assembly; the window itself
// exists from show() until the user closes it. Main thread.
class ReviewProfilesWindow final : public QObject
{
    Q_OBJECT
public:
    struct RepoFolder
    {
        QString repo; // owner/name
        std::optional<QString> folder; // the local clone, when one is known
        bool operator==(const RepoFolder&) const = default;
    };

    struct Services
    {
        // The repositories the user works on, read once per opening.
        std::function<QList<RepoFolder>()> repoSource;
        // The user's home folder and the program's environment: the accounts' skills.
        QString home;
        QProcessEnvironment variables;
    };

    ReviewProfilesWindow(ReviewProfiles& store, Services services, QObject* parent = nullptr);
    ~ReviewProfilesWindow() override;

    // Opens the window (or brings it to the front), selecting the profile when one is given.
    void show(const std::optional<QString>& selecting = std::nullopt);

    const std::optional<QString>& selection() const { return m_selection; }
    void setSelection(const std::optional<QString>& id);
    // The open window; none while closed.
    ReviewProfilesView* window() const { return m_window; }

    // What the list says under a profile's name: where it reviews by default.
    static QString usage(const ReviewProfile& profile, const ReviewProfiles& store);

Q_SIGNALS:
    void selectionChanged();

private:
    ReviewProfiles& m_store;
    Services m_services;
    std::optional<QString> m_selection;
    QPointer<ReviewProfilesView> m_window;
};

// The window's content: the list with its add and delete buttons, and the editor
// of the selected profile or, with none, a short explanation.
class ReviewProfilesView final : public QWidget
{
    Q_OBJECT
public:
    ReviewProfilesView(ReviewProfilesWindow& owner, ReviewProfiles& store,
        const QList<ReviewProfilesWindow::RepoFolder>& repos, const QString& home, const QProcessEnvironment& variables,
        QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    QToolButton* addButton() const { return m_addButton; }
    QToolButton* deleteButton() const { return m_deleteButton; }
    ProfileEditor* editor() const { return m_editor; }
    QWidget* emptyPane() const { return m_empty; }
    bool isLoaded() const { return m_loadedDone; }

    void addProfile();
    void deleteSelected();

private:
    QWidget* makeSidebar();
    QWidget* makeDetail();
    void refreshList();
    void selectCurrent();
    void showSelection();
    void load();

    ReviewProfilesWindow& m_owner;
    ReviewProfiles& m_store;
    QList<ReviewProfilesWindow::RepoFolder> m_repos;
    QString m_home;
    QProcessEnvironment m_variables;
    ProfileEditor::Loaded m_loaded;
    bool m_loadedDone = false;
    QListWidget* m_list = nullptr;
    QToolButton* m_addButton = nullptr;
    QToolButton* m_deleteButton = nullptr;
    QStackedLayout* m_detail = nullptr;
    QWidget* m_empty = nullptr;
    QPointer<ProfileEditor> m_editor;
    bool m_filling = false;
};
