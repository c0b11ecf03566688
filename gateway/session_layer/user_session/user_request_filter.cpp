// What a signed-on user may send (see user_request_filter.h). The host link keeps every
// transcode above 18000: 18001 to 22999 are the trimmed forms, whose length the host takes
// from the transcode, and 23000 and above are the box's and the host session's own
// records. A transcode of 0 or below is no record a user can mean, and a negative lead
// marks a compressed entry in a packet.
#include "gateway/session_layer/user_session/user_request_filter.h"

#include "gateway/business_processing_layer/vrx_record.h"

user_request_verdict user_request_filter_check(int16_t transcode)
{
    if (transcode == TRANSCODE_SIGN_ON_REQUEST)
        return USER_REQUEST_SECOND_SIGN_ON;
    if (transcode <= 0 || transcode > TRANSCODE_TRIMMED_OFFSET)
        return USER_REQUEST_HOST_LINK_RECORD;
    return USER_REQUEST_ALLOWED;
}

namespace
{
struct user_request_refusal
{
    int16_t request;
    int16_t refusal;
};

// The exchange's own refusal of each request: the record echoed under the transcode that
// says it was not done, with the reason in its error code.
const user_request_refusal user_request_refusals[] = {
    {TRANSCODE_ORDER_ENTRY, 2231},        // order entry: order rejected
    {TRANSCODE_ORDER_MODIFICATION, 2042}, // modification refused
    {TRANSCODE_ORDER_CHANGE_2060, 2042},
    {TRANSCODE_ORDER_CANCELLATION, 2072}, // cancellation refused
    {2100, 2154},                         // two-leg spread, two-leg and three-leg orders: rejected
    {2102, 2155},
    {2104, 2156},
    {2106, 2127}, // spread cancellation refused
    {2118, 2133}, // spread modification refused
    {4000, 4002}, // exercise request, its replacement and cancellation: refused
    {4005, 4007},
    {4008, 4010},
};
} // namespace

int16_t user_request_refusal_transcode(int16_t transcode)
{
    for (const user_request_refusal &r : user_request_refusals)
        if (r.request == transcode)
            return r.refusal;
    return 0;
}
