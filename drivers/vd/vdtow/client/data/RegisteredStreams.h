#pragma once
// Lets go of the streams still registered when the engine closes the channel or unloads the module:
// the remote streams of the stream proxies are closed, and the local streams handed to the server lose
// the registry's reference. Not at process exit, and never under the loader lock.
void releaseRegisteredStreams();
