#pragma once

#include "settings/Setting.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class UserDefaults;

// The model of a review run: also claude's "--model" value and the stored text.
enum class ReviewModel { sonnet, opus };

QString rawValue(ReviewModel model);
std::optional<ReviewModel> reviewModelFromRaw(const QString& raw);

// A reviewer: what to focus on, the skills to follow, the model and the Claude
// Code account (a profile folder in the home folder) that runs it.
struct ReviewProfile
{
    QString id; // an upper-case UUID, made once
    QString name; // may be empty
    QString instructions;
    QStringList skills; // in the user's order
    ReviewModel model = ReviewModel::sonnet;
    std::optional<QString> account; // ".claude-<label>"; none: the default account

    // The name trimmed, or "Untitled" when nothing is left.
    QString displayName() const;
    bool operator==(const ReviewProfile&) const = default;
};

size_t qHash(const ReviewProfile& profile, size_t seed = 0);

// The reviewer profiles and which of them review each repository by default,
// kept under "reviewProfiles". One per run, made by the assembly; main thread.
class ReviewProfiles final : public QObject
{
    Q_OBJECT
public:
    using RepoDefaults = QMap<QString, QStringList>; // owner/name -> profile ids

    // The stored form.
    struct Stored
    {
        QList<ReviewProfile> profiles;
        QStringList defaultIDs;
        RepoDefaults repoDefaults;
        bool operator==(const Stored&) const = default;
    };

    explicit ReviewProfiles(UserDefaults& defaults, QObject* parent = nullptr);
    ~ReviewProfiles() override;

    // Where the profiles are kept, as JSON.
    static inline const Setting<QByteArray> storedProfiles {QStringLiteral("reviewProfiles")};

    const QList<ReviewProfile>& profiles() const { return m_profiles; }
    // The profiles that review every repository without an entry of its own.
    const QStringList& defaultIDs() const { return m_defaultIDs; }
    // A repository's entry replaces defaultIDs for it; an empty list means no profile.
    const RepoDefaults& repoDefaults() const { return m_repoDefaults; }

    // Each change writes the whole stored value.
    void setProfiles(const QList<ReviewProfile>& profiles);
    void setDefaultIDs(const QStringList& ids);
    void setRepoDefaults(const RepoDefaults& repoDefaults);

    // Appends "New reviewer" with a fresh id.
    ReviewProfile add();
    // Replaces the profile with the same id in place; nothing when unknown or unchanged.
    void update(const ReviewProfile& profile);
    // Removes the profile and every default naming it; empty repository entries go too.
    void remove(const QString& id);
    void setDefault(const QString& id, bool on);
    void setRepo(const QString& repo, const QString& id, bool on);
    // The "Review with…" menu's per-repository toggle.
    void setDefault(const QString& id, bool on, const QString& repo);

    // The repositories whose entry lists the id, sorted.
    QStringList repos(const QString& id) const;
    // The profiles that review the repository, in stored order.
    QList<ReviewProfile> profilesForRepo(const QString& repo) const;
    std::optional<ReviewProfile> profile(const QString& id) const;

    static QList<ReviewProfile> resolve(const QString& repo, const QList<ReviewProfile>& profiles,
        const QStringList& defaultIDs, const RepoDefaults& repoDefaults);

    // The stored form read leniently: a profile or repository entry that does not
    // read is skipped, the rest kept; none when the bytes are no JSON object.
    static std::optional<Stored> decode(const QByteArray& bytes);
    static QByteArray encode(const Stored& stored);
    // One profile object, and back; none when a required key is missing or wrong.
    static std::optional<ReviewProfile> decodeProfile(const QJsonValue& value);
    static QJsonObject encodeProfile(const ReviewProfile& profile);

Q_SIGNALS:
    void profilesChanged();

private:
    void save();

    UserDefaults& m_defaults;
    QList<ReviewProfile> m_profiles;
    QStringList m_defaultIDs;
    RepoDefaults m_repoDefaults;
    bool m_loading = false;
};
