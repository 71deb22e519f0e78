#pragma once

#include "gateway/http/httpserver.h"

#include <QString>

#include <optional>

// The gateway's own page, compiled into the program as resources so that its files cannot go
// missing or be swapped on disk: "/" is the page, "/ui/NAME" its scripts and styles. The
// answer carries a Content-Security-Policy that lets the browser run and style only these
// files, no inline script and nothing from elsewhere. "/v1/openapi.json" is the API's OpenAPI
// document, kept beside the routes it describes; like the page it needs no token, so that a
// client generator or a viewer can read it. nullopt for any other path.
std::optional<HttpReply> PageFile(const QString &path);
