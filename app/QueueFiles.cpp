/*
 * Turns the paths a user supplies into a list of media files and puts paths into natural order.
 * Folders are walked depth first and files are tested by MediaInfo; file system errors skip an
 * entry or end one folder's listing instead of throwing. Collecting does not sort or remove
 * duplicates, so those are separate steps for the caller.
 */
#include "QueueFiles.hpp"

#include "MediaInfo.hpp"
#include "PathText.hpp"

#include <QCollator>

#include <algorithm>
#include <system_error>

namespace pravik::QueueFiles {

namespace {

bool isHidden(const std::filesystem::path& path) {
    const auto name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

// Pre-order, hidden entries and their contents left out. A folder that
// cannot be read contributes nothing, and the scan goes on with the rest.
void collectFolder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& candidates) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, error);
    if (error)
        return;
    // A failed increment turns the iterator into the end iterator, so the loop stops there and
    // keeps what it has already found.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        const std::filesystem::path& path = it->path();
        if (isHidden(path))
            continue;
        if (tesmo::MediaInfo::isCandidate(path))
            candidates.push_back(path);
        // Links to folders are not followed, as a recursive listing does not.
        std::error_code typeError;
        // symlink_status() describes the link itself, so a link back to a parent folder cannot
        // cause endless recursion. When the type cannot be read, the entry is not taken for a
        // folder.
        if (std::filesystem::is_directory(it->symlink_status(typeError)))
            collectFolder(path, candidates);
    }
}

// Finder order: digit runs compare as numbers, the rest case-insensitively.
int naturalCompare(const QString& a, const QString& b, const QCollator& collator) {
    // Both names are cut into alternating runs of digits and other characters, compared pair by
    // pair. For "take 9" and "take 10" the runs "take " are equal, then 9 has fewer digits than 10
    // and comes first.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = a[i].isDigit(), digitB = b[j].isDigit();
        qsizetype endA = i, endB = j;
        while (endA < a.size() && a[endA].isDigit() == digitA)
            ++endA;
        while (endB < b.size() && b[endB].isDigit() == digitB)
            ++endB;
        const QStringView chunkA = QStringView(a).sliced(i, endA - i), chunkB = QStringView(b).sliced(j, endB - j);
        int order = 0;
        if (digitA && digitB) {
            auto trim = [](QStringView v) {
                while (v.size() > 1 && v.front() == u'0')
                    v = v.sliced(1);
                return v;
            };
            const auto ta = trim(chunkA), tb = trim(chunkB);
            // Without leading zeros the longer run is the larger number, and equal lengths compare
            // digit by digit. Nothing is converted to an integer, so long runs cannot overflow;
            // "007" and "7" are equal.
            order = ta.size() != tb.size() ? (ta.size() < tb.size() ? -1 : 1) : ta.compare(tb);
        } else {
            order = collator.compare(chunkA, chunkB);
        }
        if (order != 0)
            return order;
        i = endA;
        j = endB;
    }
    // When all shared runs are equal, the text with characters left comes later: "a" against "a1"
    // gives 0 - 1 = -1.
    return (i < a.size()) - (j < b.size());
}

}  // namespace

// Works on the text of the path alone, so /a/./b/../c becomes /a/c and symbolic links are not
// resolved.
std::filesystem::path standardized(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
}

std::vector<std::filesystem::path> candidates(const std::vector<std::filesystem::path>& urls) {
    std::vector<std::filesystem::path> found;
    for (const auto& url : urls) {
        std::error_code error;
        // Follows links, unlike the scan inside folders, so a link to a folder given here is
        // expanded. Paths given directly are not tested for hidden names either.
        const auto status = std::filesystem::status(url, error);
        if (error || !std::filesystem::exists(status))
            continue;
        if (std::filesystem::is_directory(status))
            collectFolder(url, found);
        else if (tesmo::MediaInfo::isCandidate(url))
            found.push_back(url);
    }
    return found;
}

void sortInFinderOrder(std::vector<std::filesystem::path>& paths) {
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Whole paths are compared, not just file names, so the folder part decides first.
    std::stable_sort(paths.begin(), paths.end(), [&](const auto& a, const auto& b) {
        return naturalCompare(toQString(a), toQString(b), collator) < 0;
    });
}

}  // namespace pravik::QueueFiles
