#pragma once

#include "DesktopServices.hpp"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class QObject;

namespace pravik::AppLanguage {

// The stored key naming the chosen interface language: a list of codes
// whose first is used.
inline constexpr char key[] = "AppleLanguages";
// The language the interface is written in; it needs no translation file.
inline constexpr char sourceLanguage[] = "en";
// Where the translations live among the resources, as "pravik_<code>.qm".
inline constexpr char translationsFolder[] = ":/i18n";

// Loads the translation of the stored interface language (or of the
// system's, when none is stored) into the application, replacing one loaded
// before. Call once, before any window is made.
void install(const DesktopServices& services);

// The language the interface runs in, as a code such as "en" or "de".
QString interfaceLanguage();

// The languages the application ships, by display name. Computed on first
// use.
QStringList available();
// `codes` without duplicates, sorted by display name as the file manager
// sorts (case-insensitive, numbers by value); equal names keep their order.
QStringList sortedByName(const QStringList& codes);
// The shipped languages found in `folder` (files "pravik_<code>.qm"), plus
// the source language.
QStringList shippedIn(const QString& folder);

// The language the user chose, from the application's own stored values
// (command-line overrides do not count); "" for the system's choice.
QString chosen(const DesktopServices& services);
// Stores a choice; "" removes it.
void setChosen(DesktopServices& services, const QString& code);
// `chosen` as read on first use; it never changes afterwards.
QString atLaunch(const DesktopServices& services);

// A code's name in its own language, first letter upper-cased; the code
// itself when there is no name for it.
QString name(const QString& code);

// Set around a restart for a new language; read when the application ends.
bool relaunchRequested();
void setRelaunchRequested(bool requested);

// Starts `program` detached and waits at most `timeout` for it to start;
// true when it did. Failures are not reported otherwise.
bool openNewInstance(const QString& program, const QStringList& arguments,
                     std::chrono::milliseconds timeout = std::chrono::seconds(3));
// A new instance of this program, started as the desktop starts it: with
// no files, links or overrides, so the files this launch was given are not
// queued again.
bool openNewInstance();
// Call when the event loop has ended: when a relaunch was requested, a new
// instance starts as the application object goes away.
void relaunchIfRequested();

// The settings window's view of the language, pane and formats, owned by
// `parent`; `quit` asks the application to end and tells whether it will.
QObject* makePreferences(DesktopServices& services, std::function<bool()> quit, QObject* parent);

}  // namespace pravik::AppLanguage
