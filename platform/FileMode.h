#pragma once
// The mode a file created by this process gets when it asks for 0666 (the
// umask applied): what the user expects of a document saved from a private
// temporary file.
//
// Any thread; it reads the umask by setting it back at once, so it must not
// race a thread that changes the umask.
namespace platform {

unsigned UsualFileMode();

}  // namespace platform
