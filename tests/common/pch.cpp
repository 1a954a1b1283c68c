// Carries the precompiled test header.
