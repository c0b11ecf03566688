// The rule for requests resent as possible duplicates, apart from the engine's session
// that answers whether one was never taken, so that it reads as one table.
#include "gateway/fix_network_handle/fix_possible_duplicate.h"

#include <string>

const char *const FIX_POSSIBLE_DUPLICATE_TEXT =
    "Possible duplicate not sent to the exchange, as it may have been taken before";

namespace
{
// The requests that enter or change an order or an exercise request at the exchange, and
// the field whose value makes one a cancel instead (tag 0: none does).
struct EntersOrChanges
{
    const char *msgType;
    int cancelTag;
    const char *cancelValue;
};

const EntersOrChanges ENTERS_OR_CHANGES[] = {
    {"D", 0, ""},      // NewOrderSingle
    {"G", 0, ""},      // OrderCancelReplaceRequest
    {"U1", 0, ""},     // SpreadMultiLegSingle: spreads, two-leg and three-leg orders
    {"U2", 6013, "Y"}, // SpreadCancelReplaceRequest, a cancel with CancelRemainingQty Y
    {"U4", 712, "3"},  // PositionMaintenanceRequest, a cancel with PosMaintAction 3
};

// A field's text as it came, empty when it is absent: a value that would not convert is
// neither a cancel nor a possible duplicate.
std::string textOf(const FIX::FieldMap &fields, int tag)
{
    return fields.isSetField(tag) ? fields.getField(tag) : std::string();
}
} // namespace

bool fixRequestEntersOrChanges(const FIX::Message &request)
{
    const std::string type = textOf(request.getHeader(), FIX::FIELD::MsgType);
    for (const EntersOrChanges &entry : ENTERS_OR_CHANGES)
        if (type == entry.msgType)
            return entry.cancelTag == 0 || textOf(request, entry.cancelTag) != entry.cancelValue;
    return false;
}

bool fixPossibleDuplicateHeld(const FIX::Message &request, bool neverTaken)
{
    return textOf(request.getHeader(), FIX::FIELD::PossDupFlag) == "Y" && !neverTaken &&
           fixRequestEntersOrChanges(request);
}
