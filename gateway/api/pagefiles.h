#pragma once

#include "gateway/http/httpserver.h"

#include <QString>

#include <optional>

// The gateway's own page, compiled into the program as resources so that its files cannot go
// missing or be swapped on disk: "/" is the page, "/ui/NAME" its scripts and styles. The
// answer carries a Content-Security-Policy that lets the browser run and style only these
// files, no inline script and nothing from elsewhere. nullopt for any other path.
std::optional<HttpReply> PageFile(const QString &path);
