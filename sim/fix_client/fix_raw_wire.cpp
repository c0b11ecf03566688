// The plain-socket clients' framing: the engine's message class writes the header, the
// body goes in front of the CheckSum and the length and sum are counted again.
#include "sim/fix_client/fix_raw_wire.h"

#include <cstdio>

#include "FieldTypes.h"
#include "Message.h"

namespace qel_sim
{

std::string fix_raw_message(const std::string &type, uint32_t number, const std::string &sender_comp_id,
                            const std::string &target_comp_id, const std::string &body,
                            const std::string &orig_sending_time)
{
    FIX::Message message;
    FIX::Header &header = message.getHeader();
    header.setField(FIX::BeginString("FIX.4.2"));
    header.setField(FIX::MsgType(type));
    header.setField(FIX::MsgSeqNum(static_cast<int>(number)));
    header.setField(FIX::SenderCompID(sender_comp_id));
    header.setField(FIX::SendingTime(FIX::UtcTimeStamp()));
    header.setField(FIX::TargetCompID(target_comp_id));
    if (!orig_sending_time.empty())
    {
        header.setField(FIX::PossDupFlag(true));
        header.setField(FIX::FIELD::OrigSendingTime, orig_sending_time);
    }
    std::string framed = message.toString();
    if (body.empty())
        return framed;
    const size_t trailer = framed.rfind("10=");
    std::string text = framed.substr(0, trailer) + body;
    const size_t length_at = text.find("\x01"
                                       "9=") +
                             3;
    const size_t length_end = text.find('\x01', length_at);
    text.replace(length_at, length_end - length_at, std::to_string(text.size() - length_end - 1));
    unsigned sum = 0;
    for (unsigned char c : text)
        sum += c;
    char checksum[8];
    snprintf(checksum, sizeof checksum, "%03u", sum % 256);
    return text + "10=" + checksum + "\x01";
}

std::string fix_raw_value(const std::string &message, int tag)
{
    const std::string key = "\x01" + std::to_string(tag) + "=";
    const size_t at = message.find(key);
    if (at == std::string::npos)
        return "";
    const size_t begin = at + key.size();
    return message.substr(begin, message.find('\x01', begin) - begin);
}

} // namespace qel_sim
