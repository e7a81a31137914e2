#pragma once
// Lets go of the streams still registered when the session ends (the engine closes the channel or
// reports the disconnect) or the module unloads: the remote streams of the stream proxies are closed,
// and the local streams handed to the server lose the registry's reference. Until the next open, no
// local stream is handed to the server: a request of the ended session that is still being served would
// register a stream that nobody lets go of. Not at process exit, and never under the loader lock.
void releaseRegisteredStreams();
// The channel opens: local streams may be handed to the server again.
void acceptRegisteredStreams();
