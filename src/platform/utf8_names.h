#pragma once
// Names of people, recordings and folders come in any script. The program
// turns them into file names as UTF-8 whatever locale it was started in
// (a session in the plain C locale would otherwise lose every name that is
// not ASCII on its way to the file system).
namespace platform {

// Sets the C library's character type to the environment's when that is
// UTF-8, else to C.UTF-8, and has the toolkit convert file names as UTF-8
// (bytes that are not UTF-8 in names read from disk still come back as they
// were). Only the character type changes: numbers keep their '.' in SQL,
// JSON and the log. Called first thing at the start, before any thread.
void UseUtf8Names();

}  // namespace platform
