// The wire helpers of the FIX clients that drive a plain socket (the deaf client, the raw
// client): a message of theirs framed by the engine's message class, and a tag's value in
// a message they read.
#pragma once

#include <cstdint>
#include <string>

namespace qel_sim
{

// A FIX 4.2 message with the given header numbers and a SendingTime of now; `body` holds
// the body's fields, each ended by SOH. With an original sending time it is a resend:
// PossDupFlag=Y and that OrigSendingTime in the header.
std::string fix_raw_message(const std::string &type, uint32_t number, const std::string &sender_comp_id,
                            const std::string &target_comp_id, const std::string &body,
                            const std::string &orig_sending_time = "");

// The value of `tag` in a message, empty when it has none.
std::string fix_raw_value(const std::string &message, int tag);

} // namespace qel_sim
