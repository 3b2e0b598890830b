/*
 * Frees callback data where its type is complete.
 */
#include "callback_data.h"

#include <memory>

namespace libzemlor {

// default_delete will not compile for an incomplete type.
void CallbackDataDeleter::operator()(CallbackData* data) const { std::default_delete<CallbackData>()(data); }

}  // namespace libzemlor
