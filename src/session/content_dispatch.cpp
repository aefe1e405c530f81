#include "session/content_dispatch.h"

void dispatch_server_content(const live::ServerContent& content, const SessionCallbacks& callbacks)
{
    if (content.interrupted && callbacks.on_interrupted)
        callbacks.on_interrupted();
    for (const auto& part : content.parts) {
        if (!part.data.isEmpty() && callbacks.on_speech)
            callbacks.on_speech(part.data, live::speech_rate(part.mime_type));
    }
    if (content.output_text && !content.output_text->isEmpty() && callbacks.on_transcript)
        callbacks.on_transcript(*content.output_text);
    if (content.turn_complete && callbacks.on_turn_complete)
        callbacks.on_turn_complete();
}
