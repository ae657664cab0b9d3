// The parameter codec and the key-table records read from it: any text is
// read without a fault, and what is read survives writing and reading again.
#include "fuzz/FuzzSupport.h"

#include "model/DataFilter.h"
#include "model/DataFilterParam.h"
#include "model/DataQueryParam.h"
#include "model/DiffStatusParam.h"
#include "model/GroupProfileParam.h"
#include "model/GroupVisibleParam.h"
#include "model/HttpParamCodecData.h"
#include "model/RoleMapParam.h"
#include "model/RolePermissions.h"
#include "model/ServerInfoParam.h"
#include "model/SessionsParam.h"
#include "model/SystemInfo.h"
#include "model/UserProfileParam.h"

namespace {
bool keysAreTrimmed(const HttpParamCodecData &codec)
{
    for (auto it = codec.entries().cbegin(); it != codec.entries().cend(); ++it) {
        if (it.key() != it.key().trimmed())
            return false;
    }
    return true;
}

// An item without "=" keeps the blanks around its key; written back it gets
// one and loses them. So the text form is stable from the first write on, and
// a codec whose keys have no such blanks survives it unchanged.
void checkCodec(const QByteArray &input, bool base64)
{
    HttpParamCodecData codec = HttpParamCodecData::parseParams(input, base64);
    const QByteArray serialized = codec.serializeParams();
    const HttpParamCodecData again = HttpParamCodecData::parseParams(serialized, base64);
    const HttpParamCodecData twice = HttpParamCodecData::parseParams(again.serializeParams(), base64);
    FUZZ_CHECK(twice.entries() == again.entries());
    FUZZ_CHECK(keysAreTrimmed(again));
    if (keysAreTrimmed(codec)) {
        FUZZ_CHECK(again.entries() == codec.entries());
        FUZZ_CHECK(again.serializeParams() == serialized);
        // The text form goes through a QString: only valid UTF-8 survives.
        if (!serialized.contains('\0') && QString::fromUtf8(serialized).toUtf8() == serialized) {
            const QString text = codec.toString(base64);
            FUZZ_CHECK(HttpParamCodecData(text, base64).entries() == codec.entries());
        }
    }
    for (auto it = codec.entries().cbegin(); it != codec.entries().cend(); ++it)
        FUZZ_CHECK(codec.lookup(it.key()) == it.value());
    isBase64Text(input);
}

template <typename Record>
void readRecord(const QString &text, std::initializer_list<int> indexes)
{
    Record record(text);
    for (int index : indexes)
        record.value(index);
    record.value(-1);
    record.toString(true);
}

bool sameFilter(const DataFilter &a, const DataFilter &b)
{
    return a.attribute == b.attribute && a.mode == b.mode && a.values == b.values;
}

void checkFilter(const QString &text)
{
    const DataFilter filter = DataFilter::fromParam(DataFilterParam(text));
    if (filter.isEmpty()) {
        FUZZ_CHECK(filter.values.isEmpty());
        return;
    }
    FUZZ_CHECK(!DataFilter::attributeName(filter.attribute).isNull());
    FUZZ_CHECK(!DataFilter::modeName(filter.mode).isNull());
    // Leading empty values are dropped once by the writer; after that the
    // filter is stable.
    const DataFilter once = DataFilter::fromParam(DataFilterParam(filter));
    const DataFilter twice = DataFilter::fromParam(DataFilterParam(once));
    FUZZ_CHECK(once.attribute == filter.attribute && once.mode == filter.mode);
    FUZZ_CHECK(sameFilter(once, twice));
}

void checkGroupVisible(const QString &text)
{
    bool converted = false;
    const GroupVisibleParam param = GroupVisibleParam::parse(text, &converted);
    FUZZ_CHECK(converted != isBase64Text(text.toUtf8()));
    param.value(GroupVisibleParam::e_GroupVisibleSetting);
    GroupVisibleParam copy = param;
    bool convertedAgain = false;
    const GroupVisibleParam reread = GroupVisibleParam::parse(copy.toString(true), &convertedAgain);
    // Items stay joined by a plain "&", so only a record of one entry is
    // base64 text as a whole.
    if (param.entries().size() == 1) {
        FUZZ_CHECK(!convertedAgain);
        const QByteArray key("GroupVisibleSetting");
        FUZZ_CHECK(reread.lookup(key) == param.lookup(key).trimmed());
    }
}

void checkRolePermissions(const QString &text)
{
    const RolePermissions permissions(text);
    const RolePermissions reread(permissions.toString());
    bool latin1 = true;
    for (const QChar c : text)
        latin1 = latin1 && c.unicode() < 0x100;
    if (latin1)
        FUZZ_CHECK(reread.permissions() == permissions.permissions());
    for (int index = -1; index <= 4; ++index)
        FUZZ_CHECK(reread.hasRole(index) == permissions.hasRole(index) || !latin1);
}

void checkUrlQuery(const QByteArray &input)
{
    const DataQueryParam query = DataQueryParam::fromUrlQuery(input);
    const DataQueryParam reread = DataQueryParam::fromUrlQuery(query.toUrlQuery());
    // Keys and values travel as UTF-8 text, so only valid UTF-8 survives.
    bool utf8 = true;
    for (auto it = query.entries().cbegin(); it != query.entries().cend(); ++it) {
        utf8 = utf8 && QString::fromUtf8(it.key()).toUtf8() == it.key()
               && QString::fromUtf8(it.value()).toUtf8() == it.value();
    }
    if (utf8)
        FUZZ_CHECK(reread.entries() == query.entries());
}
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzQuietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzBytes(data, size);
    checkCodec(input, false);
    checkCodec(input, true);

    const QString text = QString::fromUtf8(input);
    readRecord<DataFilterParam>(text, {0, 1, 2, 3});
    readRecord<DataQueryParam>(text, {0, 1, 2, 3, 4});
    readRecord<DiffStatusParam>(text, {0, 1, 2});
    readRecord<GroupProfileParam>(text, {0, 1, 2, 3, 4, 5});
    readRecord<RoleMapParam>(text, {0, 1, 2, 3, 4, 5, 6, 7, 8, 99});
    readRecord<ServerInfoParam>(text, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    readRecord<SessionsParam>(text, {0, 1});
    readRecord<SystemInfo>(text, {0, 1, 2, 3, 4, 5, 6});
    readRecord<UserProfileParam>(text, {0, 1, 2, 3, 4});
    checkFilter(text);
    checkGroupVisible(text);
    checkRolePermissions(text);
    checkUrlQuery(input);
    return 0;
}
