#pragma once

#include <QFileDevice>
#include <QString>

// A file that holds a secret (tokens, a password, a signing key) is taken only while no one but
// its owner may read it. Empty when that holds; otherwise what is wrong, with the file's mode
// and the cure: "readable by others than its owner (mode 0644; chmod 600 it)".
QString SecretFileProblem(const QFileDevice &file);
