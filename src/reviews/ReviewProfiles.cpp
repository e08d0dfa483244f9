/*
 * Keeps the reviewer profiles and their defaults in memory and mirrors them to one JSON setting.
 * The constructor decodes the stored value; after that each change replaces members and goes
 * through save(), which writes everything and then signals. Which profiles review a repository is
 * decided in resolve(), from the repository's own entry if it has one, else from the general
 * defaults. The setters don't check ids against the profiles, so a default may name a profile that
 * is gone, and resolve() passes over it.
 */
#include "reviews/ReviewProfiles.h"

#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUuid>

namespace {

QString trimmedName(const QString& name)
{
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Untitled") : trimmed;
}

// An array whose every element is a string; none otherwise.
std::optional<QStringList> stringArray(const QJsonValue& value)
{
    // Strict, unlike stringsIn(): one wrong element, or a missing key, fails the whole array, and
    // decodeProfile() then drops the profile. An empty array is fine.
    if (!value.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue& v : value.toArray()) {
        if (!v.isString())
            return std::nullopt;
        out.append(v.toString());
    }
    return out;
}

// The strings of an array, other elements skipped.
QStringList stringsIn(const QJsonValue& value)
{
    // toArray() gives an empty array for a value of another kind, so the result is then empty.
    QStringList out;
    for (const QJsonValue& v : value.toArray())
        if (v.isString())
            out.append(v.toString());
    return out;
}

} // namespace

QString rawValue(ReviewModel model)
{
    return model == ReviewModel::opus ? QStringLiteral("opus") : QStringLiteral("sonnet");
}

// The match is exact, case included. A missing "model" key arrives as an empty string and gives
// none, so that profile is not read.
std::optional<ReviewModel> reviewModelFromRaw(const QString& raw)
{
    if (raw == QLatin1String("sonnet"))
        return ReviewModel::sonnet;
    if (raw == QLatin1String("opus"))
        return ReviewModel::opus;
    return std::nullopt;
}

QString ReviewProfile::displayName() const
{
    return trimmedName(name);
}

// Covers the same members as operator==, so equal profiles hash alike. has_value() is mixed in
// because value_or() alone would make no account and an empty account look the same.
size_t qHash(const ReviewProfile& p, size_t seed)
{
    return qHashMulti(seed, p.id, p.name, p.instructions, p.skills, int(p.model), p.account.value_or(QString()),
        p.account.has_value());
}

ReviewProfiles::ReviewProfiles(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // Keeps save() quiet while the setters fill the members. Otherwise setProfiles() would write
    // the profiles with still empty defaults over the stored value. It also means that entries
    // decode() skipped stay in the setting until the next change rewrites it.
    m_loading = true;
    if (const auto stored = decode(storedProfiles.read(m_defaults))) {
        setProfiles(stored->profiles);
        setDefaultIDs(stored->defaultIDs);
        setRepoDefaults(stored->repoDefaults);
    }
    m_loading = false;
}

ReviewProfiles::~ReviewProfiles() = default;

void ReviewProfiles::setProfiles(const QList<ReviewProfile>& profiles)
{
    m_profiles = profiles;
    save();
}

void ReviewProfiles::setDefaultIDs(const QStringList& ids)
{
    m_defaultIDs = ids;
    save();
}

void ReviewProfiles::setRepoDefaults(const RepoDefaults& repoDefaults)
{
    m_repoDefaults = repoDefaults;
    save();
}

// The new id is in no default, so the profile reviews nothing until one is set. The caller gets a
// copy; edits to it count only once passed to update().
ReviewProfile ReviewProfiles::add()
{
    ReviewProfile p;
    p.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    p.name = QStringLiteral("New reviewer");
    QList<ReviewProfile> next = m_profiles;
    next.append(p);
    setProfiles(next);
    return p;
}

void ReviewProfiles::update(const ReviewProfile& profile)
{
    for (qsizetype i = 0; i < m_profiles.size(); ++i) {
        if (m_profiles[i].id != profile.id)
            continue;
        // An unchanged profile causes no write and no signal.
        if (m_profiles[i] == profile)
            return;
        QList<ReviewProfile> next = m_profiles;
        next[i] = profile;
        setProfiles(next);
        return;
    }
}

// Builds all three new values first and saves once, so listeners get one signal and never see a
// default naming the removed profile. A repository whose list held only this id loses its entry
// and follows the general defaults again.
void ReviewProfiles::remove(const QString& id)
{
    QList<ReviewProfile> profiles = m_profiles;
    profiles.removeIf([&](const ReviewProfile& p) { return p.id == id; });
    QStringList ids = m_defaultIDs;
    ids.removeAll(id);
    RepoDefaults repos;
    for (auto it = m_repoDefaults.cbegin(); it != m_repoDefaults.cend(); ++it) {
        QStringList list = it.value();
        list.removeAll(id);
        if (!list.isEmpty())
            repos.insert(it.key(), list);
    }
    m_profiles = profiles;
    m_defaultIDs = ids;
    m_repoDefaults = repos;
    save();
}

void ReviewProfiles::setDefault(const QString& id, bool on)
{
    QStringList ids = m_defaultIDs;
    // Removing before appending keeps the id from being listed twice. Turning on one already
    // listed moves it to the end, which doesn't matter to resolve().
    ids.removeAll(id);
    if (on)
        ids.append(id);
    setDefaultIDs(ids);
}

// Starts from the repository's own entry alone. With defaults [A] and no entry, turning on B gives
// [B], so A no longer reviews there. Turning off the last id removes the entry, and the defaults
// apply again.
void ReviewProfiles::setRepo(const QString& repo, const QString& id, bool on)
{
    QStringList list = m_repoDefaults.value(repo);
    list.removeAll(id);
    if (on)
        list.append(id);
    RepoDefaults repos = m_repoDefaults;
    if (list.isEmpty())
        repos.remove(repo);
    else
        repos.insert(repo, list);
    setRepoDefaults(repos);
}

void ReviewProfiles::setDefault(const QString& id, bool on, const QString& repo)
{
    // Unlike setRepo(), starts from what applies now. With defaults [A, B] and no entry, turning
    // off A stores [B] for this repository and leaves the others alone.
    QStringList list = m_repoDefaults.contains(repo) ? m_repoDefaults.value(repo) : m_defaultIDs;
    // Ids without a profile go too; one left behind would keep the list from being empty although
    // nobody reviews.
    list.removeIf([&](const QString& other) { return other == id || !profile(other); });
    if (on)
        list.append(id);
    RepoDefaults repos = m_repoDefaults;
    // With defaults [A], turning off A has to store an empty entry, because removing it would
    // bring A back through the defaults. Without any defaults the entry has no use and is removed.
    if (!list.isEmpty())
        repos.insert(repo, list);
    else if (!m_defaultIDs.isEmpty())
        repos.insert(repo, {}); // no profile here, although others get the defaults
    else
        repos.remove(repo);
    setRepoDefaults(repos);
}

// Looks at explicit entries only; a repository the profile reviews through the general defaults is
// not listed.
QStringList ReviewProfiles::repos(const QString& id) const
{
    QStringList out;
    for (auto it = m_repoDefaults.cbegin(); it != m_repoDefaults.cend(); ++it)
        if (it.value().contains(id))
            out.append(it.key());
    out.sort();
    return out;
}

QList<ReviewProfile> ReviewProfiles::profilesForRepo(const QString& repo) const
{
    return resolve(repo, m_profiles, m_defaultIDs, m_repoDefaults);
}

std::optional<ReviewProfile> ReviewProfiles::profile(const QString& id) const
{
    for (const ReviewProfile& p : m_profiles)
        if (p.id == id)
            return p;
    return std::nullopt;
}

QList<ReviewProfile> ReviewProfiles::resolve(const QString& repo, const QList<ReviewProfile>& profiles,
    const QStringList& defaultIDs, const RepoDefaults& repoDefaults)
{
    // Asks whether an entry exists, not whether it has ids, so that an empty entry means no
    // profile instead of falling back to the defaults.
    const QStringList ids = repoDefaults.contains(repo) ? repoDefaults.value(repo) : defaultIDs;
    QList<ReviewProfile> out;
    QSet<QString> seen;
    // Walking the profiles rather than the ids sets the order: profiles A, B, C with ids [C, A]
    // give A, C. Ids without a profile drop out, and of two profiles with one id the first wins.
    for (const ReviewProfile& p : profiles) {
        if (ids.contains(p.id) && !seen.contains(p.id)) {
            seen.insert(p.id);
            out.append(p);
        }
    }
    return out;
}

std::optional<ReviewProfile> ReviewProfiles::decodeProfile(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue id = o.value(QLatin1String("id"));
    const QJsonValue name = o.value(QLatin1String("name"));
    const QJsonValue instructions = o.value(QLatin1String("instructions"));
    const auto skills = stringArray(o.value(QLatin1String("skills")));
    const auto model = reviewModelFromRaw(o.value(QLatin1String("model")).toString());
    const QJsonValue account = o.value(QLatin1String("account"));
    // The account may be absent, but a JSON null is neither undefined nor a string and rejects the
    // profile.
    if (!id.isString() || !name.isString() || !instructions.isString() || !skills || !model
        || !(account.isUndefined() || account.isString()))
        return std::nullopt;
    ReviewProfile p;
    p.id = id.toString();
    p.name = name.toString();
    p.instructions = instructions.toString();
    p.skills = *skills;
    p.model = *model;
    if (account.isString())
        p.account = account.toString();
    return p;
}

QJsonObject ReviewProfiles::encodeProfile(const ReviewProfile& p)
{
    QJsonObject o;
    o.insert(QLatin1String("id"), p.id);
    o.insert(QLatin1String("name"), p.name);
    o.insert(QLatin1String("instructions"), p.instructions);
    o.insert(QLatin1String("skills"), QJsonArray::fromStringList(p.skills));
    o.insert(QLatin1String("model"), rawValue(p.model));
    // No account is stored as no key, which decodeProfile() reads back as none.
    if (p.account)
        o.insert(QLatin1String("account"), *p.account);
    return o;
}

std::optional<ReviewProfiles::Stored> ReviewProfiles::decode(const QByteArray& bytes)
{
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    // Bytes that don't parse, empty ones included, end here, and the constructor then starts with
    // no profiles or defaults.
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    Stored stored;
    for (const QJsonValue& v : o.value(QLatin1String("profiles")).toArray())
        if (auto p = decodeProfile(v))
            stored.profiles.append(*p);

    // A "defaultIDs" list wins even when empty; the single "defaultID" is read only when there is
    // no such list.
    const QJsonValue ids = o.value(QLatin1String("defaultIDs"));
    if (ids.isArray())
        stored.defaultIDs = stringsIn(ids);
    else if (o.value(QLatin1String("defaultID")).isString())
        stored.defaultIDs = {o.value(QLatin1String("defaultID")).toString()}; // the older single default

    // Each entry in the current form (a list) or the older one (one id).
    const QJsonObject repos = o.value(QLatin1String("repoDefaults")).toObject();
    // A value that is neither a list nor a string is skipped. An empty list is kept, since it
    // means no profile for that repository.
    for (auto it = repos.constBegin(); it != repos.constEnd(); ++it) {
        if (it.value().isArray())
            stored.repoDefaults.insert(it.key(), stringsIn(it.value()));
        else if (it.value().isString())
            stored.repoDefaults.insert(it.key(), {it.value().toString()});
    }
    return stored;
}

// Writes the current forms only, so older single ids are converted by the first save after
// loading.
QByteArray ReviewProfiles::encode(const Stored& stored)
{
    QJsonArray profiles;
    for (const ReviewProfile& p : stored.profiles)
        profiles.append(encodeProfile(p));
    QJsonObject repos;
    for (auto it = stored.repoDefaults.cbegin(); it != stored.repoDefaults.cend(); ++it)
        repos.insert(it.key(), QJsonArray::fromStringList(it.value()));
    QJsonObject o;
    o.insert(QLatin1String("profiles"), profiles);
    o.insert(QLatin1String("defaultIDs"), QJsonArray::fromStringList(stored.defaultIDs));
    o.insert(QLatin1String("repoDefaults"), repos);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void ReviewProfiles::save()
{
    if (m_loading)
        return;
    // The value is written before the signal, so a directly connected slot finds the members and
    // the setting in step.
    storedProfiles.write(m_defaults, encode({m_profiles, m_defaultIDs, m_repoDefaults}));
    Q_EMIT profilesChanged();
}
