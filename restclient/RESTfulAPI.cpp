/*
 * Turns RESTfulRequest values into curl transfers and starts them as one group on the shared
 * CurlReqManager. sendRequest runs each request through checkPoint, whose default delegate asks
 * every registered validator. _prepare then builds a CurlReq with _describe, a body reader with
 * _bodyReader, a CurlWrap reply and the auto-delete request object. Observers, upload progress and
 * the tracker are wired up, and the replies started, only after every surviving request has been
 * prepared, so one preparation failure leaves the whole list unstarted. The multipart boundary
 * chosen by _describe is handed on to _bodyReader, so the two must run in that order.
 */
#include "restclient/RESTfulAPI.h"

#include "restclient/ArrayDataReader.h"
#include "restclient/CurlWrap.h"
#include "restclient/MultipartDataReader.h"
#include "restclient/MultipartFileReader.h"
#include "restclient/RESTfulObjPriv.h"
#include "restclient/RESTfulObjTracker.h"

#include <QDebug>
#include <QRandomGenerator>

namespace __RESTfulAPI {

// Asks every registered validator that accepts a request; the first refusal wins.
class _RESTfulDefaultValidatorDelegate : public RESTfulCmdValidator::RESTfulValidatorDelegate
{
public:
    // Accepts every request, so checkPoint always goes on to validate and all filtering is left to
    // the registered delegates.
    bool accepts(const RESTfulRequest &) const override { return true; }

    ValidateResult validate(const RESTfulRequest &request) override
    {
        // With no registered validators the request passes; the message only describes that state,
        // and ok stays true.
        if (delegates.isEmpty())
            return {QStringLiteral("_RESTfulDefaultValidatorDelegate::validate, _vdelegate is not set"),
                    true};
        // Iterates a copy, so a validator that adds or removes delegates while validating does not
        // alter the loop in progress.
        const QList<RESTfulCmdValidator::RESTfulValidatorDelegate *> listed = delegates;
        for (RESTfulCmdValidator::RESTfulValidatorDelegate *delegate : listed) {
            // Validators that do not accept the request are skipped; a refusing validator's own
            // message is not passed on.
            if (delegate->accepts(request) && !delegate->validate(request).ok)
                return {QString(), false};
        }
        return {QString(), true};
    }

    QList<RESTfulCmdValidator::RESTfulValidatorDelegate *> delegates;
};

// Yields null when the installed validator delegate is not the default list, and addDelegate and
// removeDelegate then do nothing.
_RESTfulDefaultValidatorDelegate *defaultDelegate(const CmdValidator::ValidatorDelegate *delegate)
{
    return dynamic_cast<_RESTfulDefaultValidatorDelegate *>(
        const_cast<CmdValidator::ValidatorDelegate *>(delegate));
}

}

using namespace __RESTfulAPI;

RESTfulAPI *RESTfulAPI::instance()
{
    // Initialised once on the first call and never deleted, so the returned pointer stays valid
    // for the rest of the process.
    static RESTfulAPI *api = new RESTfulAPI;
    return api;
}

RESTfulAPI::RESTfulAPI()
{
    // Installs the list delegate before any addDelegate call, which can only register a validator
    // if it finds this list through defaultDelegate.
    setValidatorDelegate(new _RESTfulDefaultValidatorDelegate);
}

void RESTfulAPI::addDelegate(RESTfulValidatorDelegate *delegate)
{
    _RESTfulDefaultValidatorDelegate *list = defaultDelegate(validatorDelegate());
    // Null delegates and ones already registered are ignored, so each validator is consulted at
    // most once per request.
    if (delegate && list && !list->delegates.contains(delegate))
        list->delegates.append(delegate);
}

void RESTfulAPI::removeDelegate(RESTfulValidatorDelegate *delegate)
{
    if (_RESTfulDefaultValidatorDelegate *list = defaultDelegate(validatorDelegate()))
        list->delegates.removeOne(delegate);
}

bool RESTfulAPI::checkPoint(const RESTfulRequest &request) const
{
    // With no validator delegate installed, every request passes.
    if (isDelegateUnset())
        return true;
    auto *delegate = dynamic_cast<RESTfulValidatorDelegate *>(validatorDelegate());
    // An installed delegate that is not a RESTfulValidatorDelegate, or that declines the request,
    // causes the request to be dropped.
    if (!delegate || !delegate->accepts(request))
        return false;
    return delegate->validate(request).ok;
}

void RESTfulAPI::invokeCallback(const RESTfulEvent &event) const
{
    if (m_observer)
        m_observer.fn(m_observer.context, event);
}

QByteArray RESTfulAPI::makeBoundary()
{
    // Holds 62 letters and digits; bounded(62) yields 0 to 61, so the terminating NUL at index 62
    // is never picked.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray boundary(16, '-');
    for (int i = 0; i < 16; ++i)
        boundary.append(alphabet[QRandomGenerator::global()->bounded(62)]);
    return boundary;
}

int RESTfulAPI::sendSingleRequest(const RESTfulRequest &request, RESTfulObjTracker *tracker)
{
    return sendRequest({request}, tracker);
}

int RESTfulAPI::sendRequest(const QList<RESTfulRequest> &requests, RESTfulObjTracker *tracker)
{
    QList<Prepared> prepared;
    // Pointers into requests, index-aligned with prepared, so the second loop can reach each
    // request's observer data and upload callback; requests stays alive for the whole call.
    QList<const RESTfulRequest *> sources;
    for (const RESTfulRequest &request : requests) {
        // A request refused by checkPoint is only logged and skipped; it does not count as a
        // failure.
        if (!checkPoint(request)) {
            qDebug() << "RESTfulAPI::sendRequest, opt:" << request.commandCode
                     << "sub_opt:" << request.accessKind << "has been dropped by checkPoint";
            continue;
        }
        Prepared one{};
        if (!_prepare(request, one)) {
            // Frees the request objects already prepared and returns -1 before anything has been
            // started.
            for (const Prepared &done : prepared)
                delete done.request;
            return -1;
        }
        prepared.append(one);
        sources.append(&request);
    }

    QList<CurlWrap *> replies;
    for (int i = 0; i < prepared.size(); ++i) {
        RESTfulObjPriv *object = prepared.at(i).request;
        // The observer is told about each request, with a copy of it in the event, before its
        // transfer starts.
        if (m_observer) {
            object->setObserver(m_observer);
            RESTfulEvent event;
            event.request = *sources.at(i);
            invokeCallback(event);
        }
        const UploadProgressCallback &progress = sources.at(i)->uploadProgress;
        // Reports the full body size with zero bytes sent, before the transfer starts.
        if (progress)
            progress.fn(progress.context, object, prepared.at(i).bodySize, 0);
        if (tracker)
            tracker->add(object);
        replies.append(prepared.at(i).reply);
    }
    // When every request was dropped, nothing is started, yet the call still returns 0.
    if (!replies.isEmpty())
        m_manager.start(replies);
    return 0;
}

bool RESTfulAPI::_prepare(const RESTfulRequest &request, Prepared &prepared)
{
    QByteArray boundary;
    // Runs first because for multipart content it fills boundary, and the body reader must reuse
    // that boundary to match the description.
    CurlReq description = _describe(request, boundary);
    description.addAuthorization(request.authorization);
    description.addAcceptEncoding(RESTfulData::encodingName(request.encoding));
    description.setTimeout(request.timeout);
    description.setMaxReplySize(request.maxReplySize);

    std::unique_ptr<CurlDataReader> reader;
    // Only PUT and POST carry a body; GET and DELETE get a reply without a reader, and any other
    // method gets no reply and fails.
    const bool hasBody = request.method == RESTfulOpt::MethodPut
                         || request.method == RESTfulOpt::MethodPost;
    if (hasBody && !_bodyReader(request, boundary, description, reader))
        return false;

    // Read before the reader is moved into createReply, after which the pointer is empty.
    prepared.bodySize = reader ? reader->size() : 0;
    CurlWrap *reply = nullptr;
    if (hasBody || request.method == RESTfulOpt::MethodGet
        || request.method == RESTfulOpt::MethodDelete)
        reply = m_manager.createReply(request.method, description, std::move(reader));
    if (!reply) {
        qDebug() << "RESTfulAPI::sendRequest CurlReqManager get reply failed";
        return false;
    }
    prepared.reply = reply;
    prepared.request = getAutoDeleteObj(request, &m_manager, reply);
    if (!prepared.request) {
        qDebug() << "RESTfulAPI::sendRequest getAutoDeleteObj failed";
        // The reply is deleted here so that a failed preparation leaves no transfer behind.
        delete reply;
        return false;
    }
    return true;
}

CurlReq RESTfulAPI::_describe(const RESTfulRequest &request, QByteArray &boundary)
{
    const QUrl url(request.url);
    // Token requests take their JSON from the body up to the first NUL byte, read as Latin-1; a
    // body of abc, a NUL, then xyz yields abc. No token is added.
    if (request.commandCode == RESTfulOpt::OptGetToken) {
        const QByteArray body = request.content.body;
        const int end = body.indexOf('\0');
        return CurlReq::deviceJson(url, request.password(),
                                   QString::fromLatin1(end < 0 ? body : body.left(end)));
    }
    // Revoke-token requests also return before addToken.
    if (request.commandCode == RESTfulOpt::OptPostRevokeToken)
        return CurlReq::deviceForm(url, request.password());

    CurlReq description;
    switch (request.contentKind) {
    case RESTfulOpt::ContentJson:
        description = CurlReq(url, CurlReq::KindJson);
        break;
    case RESTfulOpt::ContentForm:
        description = CurlReq(url, CurlReq::KindForm);
        break;
    case RESTfulOpt::ContentMultipart:
        // Only multipart content sets boundary; for the other kinds it stays empty.
        boundary = makeBoundary();
        description = CurlReq::multipart(url, boundary);
        break;
    case RESTfulOpt::ContentOctetStream:
        description = CurlReq(url, CurlReq::KindOctetStream);
        break;
    case RESTfulOpt::ContentXml:
        description = CurlReq(url, CurlReq::KindXml);
        break;
    default:
        // An unknown content kind returns a default description and skips addToken.
        return CurlReq();
    }
    description.addToken(request.token);
    return description;
}

bool RESTfulAPI::_bodyReader(const RESTfulRequest &request, const QByteArray &boundary,
                             CurlReq &description, std::unique_ptr<CurlDataReader> &reader)
{
    const RESTfulData::Content &content = request.content;
    const int code = request.commandCode;
    // A request with files always becomes multipart. Only the command codes below build a reader;
    // any other code with files fails.
    if (!content.files.isEmpty()) {
        std::unique_ptr<MultipartDataReader> multipart;
        if (code == RESTfulOpt::OptPostSlideshowConfig) {
            QList<MultipartPart> parts;
            // The config text, when present, precedes the files, and each file becomes a part
            // named filedata.
            if (!content.body.isEmpty())
                parts.append(MultipartPart::dataPart(QStringLiteral("slide_show_config"), content.body));
            for (const QFileInfo &file : content.files)
                parts.append(MultipartPart::filePart(QStringLiteral("filedata"), file));
            multipart = std::make_unique<MultipartDataReader>(parts, boundary);
        } else if (code == RESTfulOpt::OptPostModeratorConfig
                   || code == RESTfulOpt::OptPostReportServerSetupFile) {
            multipart = std::make_unique<MultipartFileReader>(content.files, QStringLiteral("config"),
                                                              boundary);
        }
        // isValid is false when a file could not be opened, and that fails the whole preparation.
        if (!multipart || !multipart->isValid()) {
            qDebug() << "RESTfulAPI::sendRequest MultipartFileReader failed";
            return false;
        }
        reader = std::move(multipart);
        return true;
    }
    // With no files and no body, this succeeds with no reader, so the request is sent without a
    // body.
    if (content.body.isEmpty())
        return true;

    QByteArray body = content.body;
    // The Content-Encoding header is added whenever an encoding is named; an encoder that yields
    // nothing fails the request.
    if (request.encoding != RESTfulData::EncodingNone) {
        description.addContentEncoding(RESTfulData::encodingName(request.encoding));
        if (RESTfulData::DataEncodingHandler *handler = RESTfulData::findEncodingHandler(request.encoding)) {
            body = handler->encode(body);
            if (body.isEmpty()) {
                qDebug() << "RESTfulAPI::sendRequest encode data failed";
                return false;
            }
        }
    }
    // These two configs are sent as multipart even without files, as one data part holding the
    // possibly encoded body.
    if (code == RESTfulOpt::OptPostSlideshowConfig || code == RESTfulOpt::OptPostModeratorConfig) {
        const QString name = code == RESTfulOpt::OptPostSlideshowConfig
                                 ? QStringLiteral("slide_show_config")
                                 : QStringLiteral("config");
        reader = std::make_unique<MultipartDataReader>(
            QList<MultipartPart>{MultipartPart::dataPart(name, body)}, boundary);
    } else {
        // Every other body goes out as raw bytes.
        reader = std::make_unique<ArrayDataReader>(body);
    }
    return true;
}
