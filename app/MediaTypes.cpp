#include "MediaTypes.hpp"

#include <QMimeDatabase>
#include <QMimeType>

#include <algorithm>

namespace pravik::MediaTypes {

namespace {

bool isAudio(const QString& name) { return name.startsWith(QLatin1String("audio/")); }
bool isVideo(const QString& name) { return name.startsWith(QLatin1String("video/")); }

// Whether the type or one of the types it derives from passes `test`; many
// containers (".m4a", ".ogg") are declared as subclasses of a media type.
template <typename Test>
bool isOrDerivesFrom(const QMimeType& type, Test test) {
    if (test(type.name()))
        return true;
    const QStringList ancestors = type.allAncestors();
    return std::any_of(ancestors.begin(), ancestors.end(), test);
}

// The patterns of audio and video types, gathered once: walking every known
// type takes long enough to notice each time a panel opens.
struct Patterns {
    QStringList audio;
    QStringList video;
    QStringList both;
};

void sortUnique(QStringList& list) {
    list.sort();
    list.removeDuplicates();
}

const Patterns& patterns() {
    static const Patterns result = [] {
        Patterns p;
        for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
            const bool audio = isOrDerivesFrom(type, isAudio);
            const bool video = isOrDerivesFrom(type, isVideo);
            if (audio)
                p.audio += type.globPatterns();
            if (video)
                p.video += type.globPatterns();
            if (audio || video)
                p.both += type.globPatterns();
        }
        sortUnique(p.audio);
        sortUnique(p.video);
        sortUnique(p.both);
        return p;
    }();
    return result;
}

}  // namespace

QStringList namePatterns(std::span<const ContentType> types) {
    const Patterns& known = patterns();
    QStringList result;
    for (const ContentType type : types) {
        switch (type) {
        case ContentType::audio: result += known.audio; break;
        case ContentType::movie: result += known.video; break;
        case ContentType::audiovisualContent: result += known.both; break;
        case ContentType::folder: break;
        }
    }
    sortUnique(result);
    return result;
}

}  // namespace pravik::MediaTypes
