/*
 * Translates between the batch settings and the string-keyed variants that the views work with.
 * settingsMap writes out the whole struct, while assignSetting changes one field and checks the
 * variant's type or parses it first. The names used in the two functions must agree, or a value
 * that was read could not be written back.
 */
#include "SettingsMap.hpp"

#include "PathText.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace pravik {

namespace {

// Takes only a string variant, so a number is refused even where its text would match. The field
// is written after fromRaw has recognised the text, which keeps the old choice on failure.
template <typename Choice>
bool assignChoice(Choice& field, const QVariant& value, std::optional<Choice> (*fromRaw)(std::string_view)) {
    if (value.typeId() != QMetaType::QString)
        return false;
    const std::string text = value.toString().toStdString();
    const auto choice = fromRaw(text);
    if (!choice)
        return false;
    field = *choice;
    return true;
}

}  // namespace

QVariantMap settingsMap(const tesmo::BatchSettings& settings) {
    // Null when results go beside the original, which the map shows as an empty path.
    const auto* folder = settings.destination.folder();
    return {
        {QStringLiteral("model"), textOf(tesmo::rawValue(settings.model))},
        {QStringLiteral("speed"), textOf(tesmo::rawValue(settings.speed))},
        {QStringLiteral("strength"), settings.strength},
        {QStringLiteral("stereo"), textOf(tesmo::rawValue(settings.stereo))},
        {QStringLiteral("format"), textOf(tesmo::rawValue(settings.format))},
        {QStringLiteral("rate"), textOf(tesmo::rawValue(settings.rate))},
        {QStringLiteral("destination"), folder ? toQString(folder->path) : QString()},
        {QStringLiteral("suffix"), QString::fromStdString(settings.suffix)},
    };
}

bool assignSetting(tesmo::BatchSettings& settings, const QString& key, const QVariant& value) {
    if (key == u"model")
        return assignChoice(settings.model, value, tesmo::modelChoiceFromRaw);
    if (key == u"speed")
        return assignChoice(settings.speed, value, tesmo::speedChoiceFromRaw);
    if (key == u"stereo")
        return assignChoice(settings.stereo, value, tesmo::stereoChoiceFromRaw);
    if (key == u"format")
        return assignChoice(settings.format, value, tesmo::outputFormatFromRaw);
    if (key == u"rate")
        return assignChoice(settings.rate, value, tesmo::outputRateFromRaw);
    if (key == u"strength") {
        bool ok = false;
        const double strength = value.toDouble(&ok);
        if (!ok)
            return false;
        settings.strength = strength;
        return true;
    }
    // Both fields take any string, and an empty destination switches back to saving beside the
    // original.
    if (key == u"suffix" || key == u"destination") {
        if (value.typeId() != QMetaType::QString)
            return false;
        const QString text = value.toString();
        if (key == u"suffix")
            settings.suffix = text.toStdString();
        else if (text.isEmpty())
            settings.destination = tesmo::Destination::BesideOriginal{};
        else
            settings.destination = tesmo::Destination::Folder{toPath(text).native()};
        return true;
    }
    return false;
}

}  // namespace pravik
