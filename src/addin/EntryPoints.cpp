// The add-in's exported entry points. Until the add-in surface is built the library exports
// nothing: its code is the static driver core it links.
