// Library item records.
#include "remote/OrvaneLibraryItems.h"

// Copies every text through textOf, so a null id becomes empty, and hands out albums and playlists
// as heap records behind their interfaces.
OrvaneLibraryItem::OrvaneLibraryItem (int sourceNumber, const char* itemId) : source (sourceNumber), id (textOf (itemId)) {}

OrvaneLibraryItem::OrvaneLibraryItem (const char* itemId) : id (textOf (itemId)) {}

Album* createAlbumItem (int source, const char* id)
{
    return new AlbumImpl (source, id);
}

Playlist* createPlaylistItem (int source, const char* id)
{
    return new PlaylistImpl (source, id);
}
