#pragma once

class QNetworkAccessManager;
class QNetworkRequest;
class QObject;

namespace quillet {

// An ephemeral HTTP session: nothing is cached, no cookie is stored or sent, no credentials are
// remembered between requests. Callers add their own redirect policy and time-outs.
QNetworkAccessManager* makeEphemeralNetwork(QObject* parent);

// The per-request half of the same rules. It also asks for the body uncompressed: otherwise Qt
// asks for gzip and inflates behind our back, so an announced length would count compressed
// bytes and one small packet could inflate to megabytes before any size limit is looked at.
void applyEphemeralAttributes(QNetworkRequest& request);

} // namespace quillet
