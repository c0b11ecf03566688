// Which requests resent as possible duplicates (PossDupFlag=Y) may go to the exchange. A
// client asked for a gap resends its messages so; one that the gateway took before its
// store was emptied, or on another session day, must not enter or change an order a
// second time. A request that enters or changes an order or an exercise request goes on
// only when the session can tell it never took it (a number in the gap it asked for, at
// or past the client's first number in its store); cancels and the system information
// request do no harm taken twice and go on as any request.
// Includes the engine's headers: C++14 only.
#pragma once

#include "Message.h"

// The Text of the BusinessMessageReject that answers a possible duplicate held back.
extern const char *const FIX_POSSIBLE_DUPLICATE_TEXT;

// True for a NewOrderSingle, an OrderCancelReplaceRequest, a SpreadMultiLegSingle, a
// SpreadCancelReplaceRequest that is no cancel (CancelRemainingQty not 'Y') and a
// PositionMaintenanceRequest that is no cancel (PosMaintAction not 3).
bool fixRequestEntersOrChanges(const FIX::Message &request);

// True when the request must not go to the exchange: resent as a possible duplicate, it
// enters or changes, and the session cannot tell that it never took it.
bool fixPossibleDuplicateHeld(const FIX::Message &request, bool neverTaken);
