#include "gateway/api/pagefiles.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// The page talks only to this gateway, and only through its own files.
constexpr char ContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

QByteArray ContentType(const QString &name)
{
    if (name.endsWith(u".js"))
        return "text/javascript; charset=utf-8";
    if (name.endsWith(u".css"))
        return "text/css; charset=utf-8";
    if (name.endsWith(u".json"))
        return "application/json";
    return "text/html; charset=utf-8";
}

// The resource a path names; empty for none. Only plain names, so that no path can reach
// another resource of the program.
QString ResourceName(const QString &path)
{
    static const QRegularExpression fileName(QStringLiteral("^/ui/([a-z0-9-]+\\.(js|css))$"));
    if (path == u"/")
        return QStringLiteral(":/page/index.html");
    if (path == u"/v1/openapi.json")
        return QStringLiteral(":/openapi.json");
    const QRegularExpressionMatch match = fileName.match(path);
    return match.hasMatch() ? QStringLiteral(":/page/") + match.captured(1) : QString();
}

} // namespace

std::optional<HttpReply> PageFile(const QString &path)
{
    const QString name = ResourceName(path);
    QFile file(name);
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    HttpReply reply;
    reply.contentType = ContentType(name);
    reply.body = file.readAll();
    // Checked again on every load, so that the page of a gateway just upgraded is the new one.
    reply.headers = {{"Content-Security-Policy", ContentSecurityPolicy},
                     {"Cache-Control", "no-cache"}};
    // An OpenAPI viewer served from elsewhere reads the document from the browser; it holds
    // nothing a token guards.
    if (reply.contentType == "application/json")
        reply.headers.append({QByteArray("Access-Control-Allow-Origin"), QByteArray("*")});
    return reply;
}
