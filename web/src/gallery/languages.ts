// The learning languages as the pickers of the program offer them.
export const galleryLanguages = [
  { value: 'en', label: 'English' },
  { value: 'ru', label: 'Russian' },
  { value: 'pt-PT', label: 'Portuguese' },
  { value: 'pt-BR', label: 'Brazilian Portuguese' },
  { value: 'es', label: 'Spanish' },
  { value: 'de', label: 'German' },
  { value: 'fr', label: 'French' },
  { value: 'nl', label: 'Dutch' },
];
